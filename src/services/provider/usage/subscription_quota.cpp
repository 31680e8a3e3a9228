#include "services/provider/usage/subscription_quota.h"

#include "clients/registry.h"
#include "services/provider/usage/quota_sources.h"
#include "services/provider/usage/usage_sources.h"

namespace quvix::services::provider::usage {

std::expected<SubscriptionQuota, std::string> get_subscription_quota_for_tool(std::string_view tool) {
    // The client whose key is `tool` reads its own sign-in; any other name, or a client
    // without one, is a not-found quota.
    for (const clients::ClientModule* module : clients::clients_with(&clients::ClientModule::sign_in_quota)) {
        if (module->key() != tool) continue;
        // Once the Antigravity account manager is up, it answers for the account the client
        // is signed in with.
        if (module->app() == AppType::Agy)
            if (const auto services = account_quota_services(); services.agy_sign_in_quota)
                return services.agy_sign_in_quota();
        return module->sign_in_quota()->read_sign_in_quota();
    }
    return new_subscription_quota_not_found(std::string(tool));
}

} // namespace quvix::services::provider::usage
