#include "clients/copilot/signin/copilot_hooks.h"

#include "clients/copilot/signin/copilot_auth.h"

namespace quvix::clients::copilot::signin {

namespace {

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

std::string copilot_stream_check_api_base(const CopilotAuthState& state, const Json& provider_meta) {
    std::shared_lock signed_in(*state.lock);
    auto& manager = *state.manager;
    auto account = copilot_hook_bound_account(provider_meta);
    if (!account) {
        (void)manager.protocol().migrate_legacy_copilot_auth();
        account = manager.store().resolve_copilot_default_account_id();
    }
    if (!account) return default_copilot_api_base(default_github_domain());
    return manager.api().get_api_endpoint_for_account(*account);
}

} // namespace

shared::signin::CopilotAccountReaders copilot_account_readers(std::shared_ptr<CopilotAuthState> state) {
    shared::signin::CopilotAccountReaders readers;
    auto manager = state->manager;
    readers.lock = state->lock;
    readers.default_account = [manager] { return manager->store().resolve_copilot_default_account_id(); };
    readers.usage = [manager](std::string_view account) -> std::expected<shared::signin::CopilotUsage, std::string> {
        auto reply = manager->api().get_usage_for_account(std::string(account));
        if (!reply) return std::unexpected(reply.error().display());
        return shared::signin::CopilotUsage{reply->copilot_plan, reply->quota_reset_date, reply->premium_entitlement,
                                            reply->premium_remaining};
    };
    readers.stream_check_api_base = [state](const Json& provider_meta) {
        return copilot_stream_check_api_base(*state, provider_meta);
    };
    readers.github_credentials =
        [state](std::string_view account) -> std::optional<std::pair<std::string, std::string>> {
        std::shared_lock signed_in(*state->lock);
        auto found = state->manager->store().find_account(std::string(account));
        if (!found) return std::nullopt;
        return std::pair{found->github_token, found->github_domain};
    };
    return readers;
}

} // namespace quvix::clients::copilot::signin
