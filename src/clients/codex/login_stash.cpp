#include "clients/codex/login_stash.h"

#include <set>

#include "clients/codex/codex_auth.h"
#include "core/text/unicode.h"

namespace quvix::clients::codex {

namespace {

const core::codec::RecordCodec<LoginStash>& login_stash_codec() {
    static const core::codec::RecordCodec<LoginStash> codec = [] {
        core::codec::RecordCodec<LoginStash> c("LoginStash");
        c.defaulted("logins", &LoginStash::logins)
            .defaulted("last", &LoginStash::last, std::optional<std::string>(), core::codec::Omit::IfNone)
            .defaulted("version", &LoginStash::version, std::uint32_t{0});
        return c;
    }();
    return codec;
}

std::optional<std::string> stash_account_id(const Json& auth) {
    if (!auth.is_object()) return std::nullopt;
    auto tokens = auth.find("tokens");
    if (tokens == auth.end() || !tokens->is_object()) return std::nullopt;
    auto id = tokens->find("account_id");
    if (id == tokens->end() || !id->is_string()) return std::nullopt;
    auto trimmed = core::text::trim_white_space(id->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

} // namespace

// The provider service's own derivation of a login's key; kept beside the stash, its only
// user so far.
std::string codex_auth_identity_key(const Json& auth) {
    auto identity = get_codex_auth_identity(auth);
    auto account = stash_account_id(auth);
    if (identity && account) return *identity + "|account:" + *account;
    if (identity) return *identity;
    if (account) return "account:" + *account;
    if (get_codex_auth_openai_api_key(auth)) return "api-key";
    return "unknown";
}

LoginStash build_codex_login_stash(const std::vector<Json>& candidates) {
    LoginStash stash;
    stash.version = kCodexLoginStashVersion;
    for (const Json& candidate : candidates) {
        if (!codex_auth_has_account_credentials(candidate)) continue;
        stash.logins.try_emplace(codex_auth_identity_key(candidate), candidate);
    }
    return stash;
}

LoginStash normalize_codex_login_stash(LoginStash stash, const std::vector<Json>& candidates,
                                       const std::optional<Json>& current_login) {
    if (stash.version != 0) {
        stash.loaded_current = true;
        return stash;
    }
    LoginStash out;
    out.version = kCodexLoginStashVersion;
    if (stash.last)
        if (auto found = stash.logins.find(*stash.last); found != stash.logins.end())
            out.last = codex_auth_identity_key(found->second);
    // The old keys come in ascending order, so the last one per identity key wins.
    std::set<std::string> known_accounts;
    for (auto& [old_key, login] : stash.logins) {
        if (auto identity = get_codex_auth_identity(login)) known_accounts.insert(*identity);
        out.logins.insert_or_assign(codex_auth_identity_key(login), std::move(login));
    }
    std::optional<std::string> current_key;
    if (current_login && codex_auth_has_account_credentials(*current_login)) {
        if (auto identity = get_codex_auth_identity(*current_login)) known_accounts.insert(*identity);
        current_key = codex_auth_identity_key(*current_login);
    }
    for (const Json& candidate : candidates) {
        if (!codex_auth_has_account_credentials(candidate)) continue;
        auto identity = get_codex_auth_identity(candidate);
        if (!identity || !known_accounts.contains(*identity)) continue;
        std::string key = codex_auth_identity_key(candidate);
        if (current_key && key == *current_key) continue;
        out.logins.try_emplace(std::move(key), candidate);
    }
    return out;
}

Json serialize_codex_login_stash(const LoginStash& stash) { return login_stash_codec().write(stash); }

} // namespace quvix::clients::codex

namespace quvix::core::codec {
ReadResult<clients::codex::LoginStash> Codec<clients::codex::LoginStash>::read(const Json& v) {
    return clients::codex::login_stash_codec().read(v);
}
Json Codec<clients::codex::LoginStash>::write(const clients::codex::LoginStash& stash) {
    return clients::codex::login_stash_codec().write(stash);
}
} // namespace quvix::core::codec
