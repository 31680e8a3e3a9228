// The Copilot arms of the unified sign-in commands.

#include <mutex>
#include <shared_mutex>

#include "clients/copilot/signin/copilot_auth.h"

namespace quvix::clients::copilot::signin {

Json copilot_managed_account_json(const GitHubAccount& a, const std::optional<std::string>& default_id) {
    clients::shared::signin::ManagedAuthAccount o;
    o.id = a.id;
    o.provider = "github_copilot";
    o.login = a.login;
    o.avatar_url = a.avatar_url;
    o.authenticated_at = a.authenticated_at;
    // With no default set, no account is marked. With default "42", account "42" gets true and
    // account "7" gets false.
    o.is_default = default_id && *default_id == a.id;
    o.github_domain = a.github_domain;
    return clients::shared::signin::managed_account_json(o);
}

std::expected<ManagedAuthDeviceCode, std::string> copilot_login_start(CopilotAuthState& state,
                                                                      const std::optional<std::string>& github_domain) {
    // Shared, so status reads can go on while the device flow starts; polls and account changes
    // wait for it.
    std::shared_lock lock(*state.lock);
    auto reply = state.manager->protocol().start_device_flow(github_domain);
    if (!reply) return std::unexpected(reply.error().display());
    // Filled by position, so the values must stay in the order of the struct's fields.
    return ManagedAuthDeviceCode{"github_copilot",
                                 reply->device_code,
                                 reply->user_code,
                                 reply->verification_uri,
                                 reply->expires_in,
                                 reply->interval,
                                 false};
}

std::expected<Json, std::string> copilot_poll_for_account(CopilotAuthState& state, const std::string& device_code,
                                                          const std::optional<std::string>& github_domain) {
    // Exclusive from the token poll through the status read, so no other arm can change the
    // accounts or the default between the two. Readers wait meanwhile. The domain must come with
    // each call, as this function keeps nothing from copilot_login_start.
    std::unique_lock lock(*state.lock);
    auto& manager = *state.manager;
    auto account = manager.protocol().poll_for_token(github_domain, device_code);
    if (!account) {
        // Waiting for the user is not a failure: a JSON null tells the page to keep polling, while
        // other errors end with their text.
        if (account.error().kind == CopilotAuthError::Kind::AuthorizationPending) return Json(nullptr);
        return std::unexpected(account.error().display());
    }
    // The status runs a pending legacy migration first; only its default is used here.
    const auto status = manager.copilot_auth_status();
    return copilot_managed_account_json(*account, status.default_account_id);
}

std::optional<std::string> copilot_sign_out(CopilotAuthState& state) {
    std::unique_lock lock(*state.lock);
    // Exclusive like the two arms below, since the store changes. An empty result means success,
    // and a store failure comes back as its display text.
    if (auto cleared = state.manager->store().clear_copilot_auth(); !cleared) return cleared.error().display();
    return std::nullopt;
}

std::optional<std::string> copilot_set_default_account_arm(CopilotAuthState& state, const std::string& account_id) {
    std::unique_lock lock(*state.lock);
    if (auto chosen = state.manager->store().set_copilot_default_account(account_id); !chosen)
        return chosen.error().display();
    return std::nullopt;
}

std::optional<std::string> copilot_remove_account_arm(CopilotAuthState& state, const std::string& account_id) {
    std::unique_lock lock(*state.lock);
    // The id is not checked here, so an empty or unknown one is for the store to judge.
    if (auto removed = state.manager->store().remove_copilot_account(account_id); !removed)
        return removed.error().display();
    return std::nullopt;
}

} // namespace quvix::clients::copilot::signin
