#pragma once
// The two usage ways that read a quota belonging to a signed-in account rather than to an API
// key: the premium-request allowance of the GitHub account a Copilot provider uses, and the
// subscription quota of the client app's own sign-in (or the Grok credits of the xAI account a
// provider is bound to).
//
// Each way holds the read side of its sign-in manager's lock from the account lookup until the
// vendor has answered, network request included: several usage queries share it, while an
// operation that takes the write side (signing an account out) waits for them, and queries
// that start meanwhile wait for that operation. The client subscription query takes no lock.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "records/app_type.h"
#include "records/provider.h"
#include "records/usage_result.h"
#include "services/provider/usage/usage_sources.h"

namespace quvix::services::provider::usage {

// What the two ways ask of the Copilot and xAI sign-in areas and of the subscription services.
struct AccountQuotaServices {
    // The Copilot sign-in manager's read/write lock; its writers are the account operations.
    std::shared_ptr<std::shared_mutex> copilot_lock = std::make_shared<std::shared_mutex>();
    std::function<std::optional<std::string>()> copilot_default_account;
    // The error is the display text of the Copilot sign-in error.
    std::function<std::expected<CopilotUsage, std::string>(std::string_view account)> copilot_usage;
    std::shared_ptr<std::shared_mutex> xai_lock = std::make_shared<std::shared_mutex>();
    std::function<std::optional<std::string>()> xai_default_account;
    std::function<std::expected<std::string, std::string>(std::string_view account)> xai_access_token;
    std::function<std::expected<SubscriptionQuota, std::string>(std::string_view access_token, std::string_view tool,
                                                                std::string_view relogin_hint)>
        grok_credits;
    // The subscription quota of a client's own sign-in; `tool` is the app's key.
    std::function<std::expected<SubscriptionQuota, std::string>(std::string_view tool)> subscription_quota;
};

// The services in use. The Copilot, xAI and Codex sign-in areas are not in this build: their
// stand-ins know no account, so a bound account reads as not signed in (usage_sources.h); the
// subscription services are the clients' own sign-ins.
AccountQuotaServices account_quota_services();
// Tests put services of their own in place; an empty value restores the stand-ins.
void set_account_quota_services(std::optional<AccountQuotaServices> services);

// The "github_copilot" way. The usage script's `enabled` flag is not consulted.
std::expected<UsageQueryResult, std::string> query_copilot_quota(const Provider* provider);
// The "official_subscription" way, for the provider of `app` with usage script `script`.
std::expected<UsageQueryResult, std::string> query_official_subscription_quota(AppType app, const Provider* provider,
                                                                               const UsageScript* script);

} // namespace quvix::services::provider::usage
