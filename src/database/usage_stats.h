#pragma once
// The usage dashboard's questions, answered from the request log and its daily roll-ups:
// totals, totals per app, trends by day or hour, figures per provider and per model, request
// pages and single requests, the first day with usage, one client session's totals, provider
// spending limits and the origins of the logged rows. Each query holds the database
// connection for its whole run; raw rows are selected by exact time, roll-up rows by whole
// local days, and a session-log row with a proxy twin is counted once.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "database/database.h"
#include "database/usage_records.h"

namespace quvix::database::usage_stats {

Result<UsageSummary> query_usage_summary(database::DatabaseHandle& db, const UsageStatsFilters& filters);
// One entry per app ("claude-desktop" counted as "claude"), largest total tokens first; the
// filters' app type is ignored.
Result<std::vector<AppUsageSummary>> query_usage_summary_by_app(database::DatabaseHandle& db,
                                                                const UsageStatsFilters& filters);
// Day buckets for ranges longer than a day, else hour buckets; every bucket present. Without
// an end the range ends `now` (Unix seconds).
Result<std::vector<UsageTrendPoint>> query_usage_trends(database::DatabaseHandle& db, const UsageStatsFilters& filters);
Result<std::vector<UsageTrendPoint>> query_usage_trends_at(database::DatabaseHandle& db,
                                                           const UsageStatsFilters& filters, std::int64_t now);
// Largest total cost first.
Result<std::vector<ProviderUsageStats>> query_provider_stats(database::DatabaseHandle& db,
                                                             const UsageStatsFilters& filters);
Result<std::vector<ModelUsageStats>> query_model_stats(database::DatabaseHandle& db, const UsageStatsFilters& filters);

// One page of raw rows, newest first; rows shown without a cost are priced and stored.
Result<RequestLogPage> query_request_logs(database::DatabaseHandle& db, const LogFilters& filters, std::uint32_t page,
                                          std::uint32_t page_size);
Result<std::optional<RequestLogEntry>> query_request_detail(database::DatabaseHandle& db,
                                                            const std::string& request_id);
// "%Y-%m-%d" of the first local day with usage, raw rows and roll-ups together.
Result<std::optional<std::string>> query_usage_first_date(database::DatabaseHandle& db,
                                                          const std::optional<std::string>& app_type,
                                                          const std::optional<std::string>& provider_name,
                                                          const std::optional<std::string>& model);
// The imported usage of one client session (proxy rows excluded).
Result<UsageSummary> query_session_usage_summary(database::DatabaseHandle& db, const std::string& app_type,
                                                 const std::string& session_id);
// Today's and this month's spending of a provider against the limits in its meta.
Result<ProviderLimitStatus> query_provider_limit_status(database::DatabaseHandle& db, const std::string& provider_id,
                                                        const std::string& app_type);
// Rows and cost per data source, twins counted once, most rows first.
Result<std::vector<UsageDataSourceSummary>> list_usage_data_sources(database::DatabaseHandle& db);

// The cost backfill under the connection lock: every costless row with tokens, or only those
// a price for `model_id` concerns. Returns the number of rows priced.
Result<std::uint64_t> backfill_request_log_costs(database::DatabaseHandle& db);
Result<std::uint64_t> backfill_request_log_costs_for_model(database::DatabaseHandle& db, const std::string& model_id);

} // namespace quvix::database::usage_stats
