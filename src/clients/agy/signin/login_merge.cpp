#include "clients/agy/signin/login_merge.h"

#include <algorithm>

namespace quvix::clients::agy::signin {

AgyMergeResult merge_current_agy_login(StoreFile& store, const CurrentAgyLogin& login, bool switching) {
    const auto* identified = std::get_if<AgyLoginIdentified>(&login);
    if (!identified) return {};
    const std::string id = identified->claims.sub.value_or(std::string{});
    const IdentityClaims& claims = identified->claims;
    const Json& record = identified->credential;

    if (auto it = store.accounts.find(id); it != store.accounts.end()) {
        AgyAccountData& stored = it->second;
        bool changed = false;
        const auto stored_refresh = agy_credential_refresh_token(stored.credential);
        const auto login_refresh = agy_credential_refresh_token(record);
        const auto stored_expiry = agy_credential_expiry(stored.credential);
        const auto login_expiry = agy_credential_expiry(record);
        // The same sign-in, already refreshed further by us: the client's copy is older.
        const bool stored_is_newer =
            stored_refresh == login_refresh && stored_expiry && login_expiry && *stored_expiry > *login_expiry;
        if (!stored_is_newer && !agy_json_values_equal(stored.credential, record)) {
            stored.credential = record;
            stored.requires_reauth = false;
            changed = true;
        }
        changed |= replace_if_new_nonempty(stored.email, claims.email);
        changed |= replace_if_new_nonempty(stored.name, claims.name);
        changed |= replace_if_new_nonempty(stored.picture, claims.picture);
        return {id, changed};
    }

    const bool dismissed = std::find(store.dismissed.begin(), store.dismissed.end(), id) != store.dismissed.end();
    if (dismissed && !switching) {
        std::optional<std::string> email = claims.email;
        if (!email) email = agy_credential_email_hint(record);
        if (!email || email->empty()) return {};
        auto known = store.dismissed_emails.find(id);
        if (known != store.dismissed_emails.end() && known->second == *email) return {};
        store.dismissed_emails[id] = *email;
        return {std::nullopt, true};
    }

    // upsert takes the id off both dismissed lists itself.
    upsert_agy_account(store, record, claims);
    return {id, true};
}

} // namespace quvix::clients::agy::signin
