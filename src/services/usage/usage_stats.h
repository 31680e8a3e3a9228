#pragma once
// The usage dashboard's questions, as the services and commands ask them; the statements that
// answer them are the database's own (database/usage_stats.h).

#include "database/usage_records.h"
#include "database/usage_stats.h"

namespace quvix::services::usage {

using database::AppUsageSummary;
using database::LogFilters;
using database::ModelUsageStats;
using database::ProviderLimitStatus;
using database::ProviderUsageStats;
using database::RequestLogEntry;
using database::RequestLogPage;
using database::UsageDataSourceSummary;
using database::UsageStatsFilters;
using database::UsageSummary;
using database::UsageTrendPoint;

using database::usage_stats::backfill_request_log_costs;
using database::usage_stats::backfill_request_log_costs_for_model;
using database::usage_stats::list_usage_data_sources;
using database::usage_stats::query_model_stats;
using database::usage_stats::query_provider_limit_status;
using database::usage_stats::query_provider_stats;
using database::usage_stats::query_request_detail;
using database::usage_stats::query_request_logs;
using database::usage_stats::query_session_usage_summary;
using database::usage_stats::query_usage_first_date;
using database::usage_stats::query_usage_summary;
using database::usage_stats::query_usage_summary_by_app;
using database::usage_stats::query_usage_trends;
using database::usage_stats::query_usage_trends_at;

} // namespace quvix::services::usage
