#include "services/provider/usage/subscription_quota.h"

#include "clients/registry.h"
#include "services/provider/usage/usage_sources.h"

namespace quvix::services::provider::usage {

std::expected<SubscriptionQuota, std::string> get_subscription_quota_for_tool(std::string_view tool) {
    // The client whose key is `tool` reads its own sign-in; any other name, or a client
    // without one, is a not-found quota.
    for (const clients::ClientModule* module : clients::clients_with(&clients::ClientModule::sign_in_quota)) {
        if (module->key() != tool) continue;
        return module->sign_in_quota()->read_sign_in_quota();
    }
    return new_subscription_quota_not_found(std::string(tool));
}

} // namespace quvix::services::provider::usage
