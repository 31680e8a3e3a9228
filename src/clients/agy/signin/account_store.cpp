#include "clients/agy/signin/account_store.h"

#include <algorithm>
#include <chrono>

namespace quvix::clients::agy::signin {

bool replace_if_new_nonempty(std::optional<std::string>& member, std::optional<std::string> candidate) {
    if (!candidate || candidate->empty()) return false;
    if (member && *member == *candidate) return false;
    member = std::move(*candidate);
    return true;
}

AgyAccountSummary upsert_agy_account(StoreFile& store, Json credential, const AgyAccountProfile& profile) {
    const std::string key = profile.sub.value_or(std::string{});

    std::erase(store.dismissed, key);
    store.dismissed_emails.erase(key);

    // One reading of the clock serves both a new entry and the refresh below.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();

    auto [it, inserted] = store.accounts.try_emplace(key);
    AgyAccountData& entry = it->second;
    if (inserted) entry.sub = key;

    entry.credential = std::move(credential);
    entry.requires_reauth = false;
    entry.authenticated_at = now;
    replace_if_new_nonempty(entry.email, profile.email);
    replace_if_new_nonempty(entry.name, profile.name);
    replace_if_new_nonempty(entry.picture, profile.picture);

    return AgyAccountSummary{
        entry.sub, entry.email, entry.name, entry.picture, entry.authenticated_at, entry.requires_reauth};
}

} // namespace quvix::clients::agy::signin
