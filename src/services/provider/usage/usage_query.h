#pragma once
// How much of one provider of one client app is left. The provider's usage settings choose
// the source (vendor balance, coding-plan quota, Copilot quota, subscription quota or the
// provider's own script); every source is mapped onto the one UsageQueryResult. A vendor
// that refused is a failed result; a failure to reach or read a source is an error text.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/events.h"
#include "app/usage_cache.h"
#include "database/database.h"
#include "records/app_type.h"
#include "records/usage_result.h"
#include "services/provider/usage/usage_sources.h"

namespace quvix::services::provider::usage {

using UsageQueryOutcome = std::expected<UsageQueryResult, std::string>;

UsageQueryOutcome query_provider_usage(database::DatabaseHandle& db, AppType app, std::string_view provider_id);

// Parses the app, runs the query, announces a result (failed ones too) with
// `usage-cache-updated` and then keeps it in the cache. An error text announces and
// stores nothing.
// The subscription quota of a client tool's own sign-in ("claude", "codex", ...); when the
// tool names a client the answer is announced ("usage-cache-updated", kind "subscription")
// and then kept in the cache for the tray.
std::expected<SubscriptionQuota, std::string>
get_subscription_quota_and_emit(app::EventSink& events, app::UsageCache& cache, std::string_view tool);
UsageQueryOutcome query_provider_usage_and_emit(app::EventSink& events, database::DatabaseHandle& db,
                                                app::UsageCache& cache, std::string_view app,
                                                const std::string& provider_id);

// The mappings of the quota sources onto the result.
UsageQueryResult coding_plan_quota_to_usage_result(const SubscriptionQuota& quota);
UsageQueryResult subscription_quota_to_usage_result(const SubscriptionQuota& quota);
UsageQueryResult copilot_usage_to_result(const CopilotUsage& usage);

} // namespace quvix::services::provider::usage
