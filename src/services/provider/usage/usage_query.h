#pragma once
// How much of one provider of one client app is left. The provider's usage settings choose
// the source (vendor balance, coding-plan quota, Copilot quota, subscription quota or the
// provider's own script); every source is mapped onto the one UsageQueryResult. A vendor
// that refused is a failed result; a failure to reach or read a source is an error text.

#include <expected>
#include <functional>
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

// Asked once a published answer is kept: the tray's redraw, which coalesces a burst of
// answers into one.
using TrayRedrawRequest = std::function<void()>;

// The subscription quota of a client tool's own sign-in ("claude", "codex", ...). When the
// tool names a client the answer is published: announced ("usage-cache-updated", kind
// "subscription"), kept in the cache for the tray, and then the tray is asked to redraw. A
// tool that names no client, and an error text, publish nothing.
std::expected<SubscriptionQuota, std::string> get_subscription_quota_and_emit(app::EventSink& events,
                                                                              app::UsageCache& cache,
                                                                              std::string_view tool,
                                                                              const TrayRedrawRequest& redraw);
// Parses the app, runs the query and publishes a result (failed ones too): announced with
// `usage-cache-updated`, kept in the cache, then the tray is asked to redraw. An error text
// publishes nothing.
UsageQueryOutcome query_provider_usage_and_emit(app::EventSink& events, database::DatabaseHandle& db,
                                                app::UsageCache& cache, std::string_view app,
                                                const std::string& provider_id, const TrayRedrawRequest& redraw);

// The mappings of the quota sources onto the result.
UsageQueryResult coding_plan_quota_to_usage_result(const SubscriptionQuota& quota);
UsageQueryResult subscription_quota_to_usage_result(const SubscriptionQuota& quota);
UsageQueryResult copilot_usage_to_result(const CopilotUsage& usage);

} // namespace quvix::services::provider::usage
