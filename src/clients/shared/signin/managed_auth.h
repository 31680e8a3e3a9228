#pragma once
// The records every sign-in vendor answers the accounts page with (snake_case keys, in this
// order): `ManagedAuthStatus` and `ManagedAuthDeviceCode`. Each vendor builds its own
// `ManagedAuthAccount` rows; the status carries them as given. GitHub Copilot's and xAI's
// accounts are also listed in their own commands' form (`GitHubAccount`).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"

namespace quvix::clients::shared::signin {

// The reply of a login start; `browser_opened` is written only when true.
struct ManagedAuthDeviceCode {
    std::string provider;
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::uint64_t expires_in = 0;
    std::uint64_t interval = 0;
    bool browser_opened = false;
};
const core::codec::RecordCodec<ManagedAuthDeviceCode>& managed_device_code_codec();
Json managed_device_code_json(const ManagedAuthDeviceCode& code);

Json managed_status_json(std::string_view provider, bool authenticated, const std::optional<std::string>& default_id,
                         const std::optional<std::string>& migration_error, Json accounts);

// One account of any vendor as the accounts page lists it. `avatar_url` is written as null when
// none; the three Claude sign-in details only when known.
struct ManagedAuthAccount {
    std::string id;
    std::string provider;
    std::string login;
    std::optional<std::string> avatar_url;
    std::int64_t authenticated_at = 0;
    bool is_default = false;
    std::string github_domain;
    bool reauth_required = false;
    bool requires_reauth = false;
    std::optional<std::int64_t> login_expires_at;
    std::optional<std::string> plan;
    std::optional<std::string> rate_limit_tier;
};
Json managed_account_json(const ManagedAuthAccount& account);

// One account of the GitHub Copilot or xAI sign-in as their own commands list it (snake_case
// keys); xAI's accounts take the same form, with xAI's domain.
struct GitHubAccount {
    std::string id;
    std::string login;
    std::optional<std::string> avatar_url;
    std::int64_t authenticated_at = 0;
    std::string github_domain;
    bool reauth_required = false;
    bool operator==(const GitHubAccount&) const = default;
};
const core::codec::RecordCodec<GitHubAccount>& github_account_codec();
Json github_account_json(const GitHubAccount& account);
Json github_account_list_json(const std::vector<GitHubAccount>& accounts);

// What the device-code vendors (GitHub Copilot, xAI) answer alike: a null reply or the error
// text, and the refusal of a cancel, which only Codex's browser sign-in has.
std::expected<Json, std::string> sign_in_outcome(const std::optional<std::string>& error);
std::expected<Json, std::string> device_sign_in_cancel_refusal();

} // namespace quvix::clients::shared::signin

namespace quvix::core::codec {
template <> struct Codec<clients::shared::signin::GitHubAccount> {
    static ReadResult<clients::shared::signin::GitHubAccount> read(const Json& v) {
        return clients::shared::signin::github_account_codec().read(v);
    }
    static Json write(const clients::shared::signin::GitHubAccount& a) {
        return clients::shared::signin::github_account_codec().write(a);
    }
};
} // namespace quvix::core::codec
