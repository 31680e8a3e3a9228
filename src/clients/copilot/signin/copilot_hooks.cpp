#include "services/signin/copilot/copilot_hooks.h"

#include <mutex>

#include "services/provider/usage/quota_sources.h"
#include "services/signin/copilot/copilot_auth.h"
#include "services/signin/xai/xai_oauth.h"

namespace quvix::services::signin::copilot {

namespace {

std::mutex& copilot_hook_mutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<CopilotAuthState>& copilot_hook_state() {
    static std::shared_ptr<CopilotAuthState> state;
    return state;
}

// The account a provider's metadata binds for GitHub Copilot, as stored.
std::optional<std::string> copilot_hook_bound_account(const Json& meta) {
    if (!meta.is_object()) return std::nullopt;
    if (auto binding = meta.find("authBinding"); binding != meta.end() && binding->is_object()) {
        const auto text = [&](const char* key) -> std::optional<std::string> {
            auto it = binding->find(key);
            if (it == binding->end() || !it->is_string()) return std::nullopt;
            return it->get<std::string>();
        };
        if (text("source") == "managed_account" && text("authProvider") == "github_copilot") return text("accountId");
    }
    if (auto legacy = meta.find("githubAccountId"); legacy != meta.end() && legacy->is_string())
        return legacy->get<std::string>();
    return std::nullopt;
}

} // namespace

void install_signin_hooks(std::shared_ptr<CopilotAuthState> copilot, std::shared_ptr<XaiOAuthState> xai) {
    auto services = provider::usage::account_quota_services();
    if (copilot && copilot->manager) {
        auto manager = copilot->manager;
        services.copilot_lock = copilot->lock;
        services.copilot_default_account = [manager] { return manager->store().resolve_copilot_default_account_id(); };
        services.copilot_usage =
            [manager](std::string_view account) -> std::expected<provider::usage::CopilotUsage, std::string> {
            auto reply = manager->api().get_usage_for_account(std::string(account));
            if (!reply) return std::unexpected(reply.error().display());
            return provider::usage::CopilotUsage{reply->copilot_plan, reply->quota_reset_date,
                                                 reply->premium_entitlement, reply->premium_remaining};
        };
    }
    if (xai && xai->manager) {
        auto manager = xai->manager;
        services.xai_lock = xai->lock;
        services.xai_default_account = [manager] { return manager->store().resolve_xai_default_account_id(); };
        services.xai_access_token = [manager](std::string_view account) -> std::expected<std::string, std::string> {
            auto token = manager->protocol().get_xai_access_token(std::string(account));
            if (!token) return std::unexpected(token.error().display());
            return *token;
        };
    }
    provider::usage::set_account_quota_services(std::move(services));
    std::lock_guard lock(copilot_hook_mutex());
    copilot_hook_state() = std::move(copilot);
}

std::string copilot_api_base_for_stream_check(const Json& provider_meta) {
    std::shared_ptr<CopilotAuthState> state;
    {
        std::lock_guard lock(copilot_hook_mutex());
        state = copilot_hook_state();
    }
    if (!state || !state->manager) return copilot::default_copilot_api_base(copilot::default_github_domain());
    std::shared_lock signed_in(*state->lock);
    auto& manager = *state->manager;
    auto account = copilot_hook_bound_account(provider_meta);
    if (!account) {
        (void)manager.protocol().migrate_legacy_copilot_auth();
        account = manager.store().resolve_copilot_default_account_id();
    }
    if (!account) return copilot::default_copilot_api_base(copilot::default_github_domain());
    return manager.api().get_api_endpoint_for_account(*account);
}

} // namespace quvix::services::signin::copilot
