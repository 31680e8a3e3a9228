// The xAI arms of the unified sign-in commands: the device-code sign-in and sign-out.

#include <algorithm>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "clients/grokbuild/signin/xai_oauth.h"
#include "core/text/unicode.h"

namespace quvix::clients::grokbuild::signin {

Json xai_managed_account_json(const GitHubAccount& a, const std::optional<std::string>& default_id) {
    clients::shared::signin::ManagedAuthAccount o;
    o.id = a.id;
    o.provider = "xai_oauth";
    o.login = a.login;
    o.authenticated_at = a.authenticated_at;
    o.is_default = default_id && *default_id == a.id;
    o.github_domain = a.github_domain;
    o.requires_reauth = a.reauth_required;
    return clients::shared::signin::managed_account_json(o);
}

std::expected<ManagedAuthDeviceCode, std::string> xai_login_start(XaiOAuthState& state) {
    std::shared_lock lock(*state.lock);
    auto grant = state.manager->protocol().start_device_login();
    if (!grant) return std::unexpected(grant.error().display());
    return ManagedAuthDeviceCode{
        "xai_oauth", grant->device_code, grant->user_code, grant->verification_uri, grant->expires_in, grant->interval,
        false};
}

std::expected<Json, std::string> xai_poll_for_account(XaiOAuthState& state, const std::string& device_code) {
    std::unique_lock lock(*state.lock);
    auto& manager = *state.manager;
    auto account = manager.protocol().poll_device_login(device_code);
    if (!account) return std::unexpected(account.error().display());
    if (!*account) return Json(nullptr);
    return xai_managed_account_json(**account, manager.store().resolve_xai_default_account_id());
}

std::optional<std::string> xai_sign_out(XaiOAuthState& state) {
    std::unique_lock lock(*state.lock);
    if (auto cleared = state.manager->store().clear_xai_accounts(); !cleared) return cleared.error().display();
    return std::nullopt;
}

std::optional<std::string> xai_set_default_account_arm(XaiOAuthState& state, const std::string& account_id) {
    std::unique_lock lock(*state.lock);
    if (auto chosen = state.manager->store().set_default_xai_account(account_id); !chosen)
        return chosen.error().display();
    return std::nullopt;
}

std::optional<std::string> xai_remove_account_arm(XaiOAuthState& state, const std::string& account_id) {
    std::unique_lock lock(*state.lock);
    if (auto removed = state.manager->store().remove_xai_account(account_id); !removed)
        return removed.error().display();
    return std::nullopt;
}

} // namespace quvix::clients::grokbuild::signin
