/*
 * Turns named usage commands into database queries and their results into JSON. A command's body
 * parses its arguments first, so a bad one is answered before the database is asked for, and then
 * gives usage_blocking a small lambda holding the query. usage_blocking obtains the database, runs
 * the lambda as a blocking task and picks the JSON conversion from the type the query returns.
 * Five commands that take the common filter set share usage_filter_command; the others parse their
 * own arguments. No state is kept here between calls.
 */
#include "commands/usage.h"

#include "app/dispatch.h"
#include "commands/arg_bounds.h"
#include "services/usage/usage_stats.h"

namespace quvix::commands {

namespace {

namespace su = services::usage;

// Goes in front of the cause when the task itself breaks off; an error that the query returns is
// answered through fail_with without this prefix.
constexpr const char* kUsageTaskFailed = "用量查询任务失败: ";

// Runs one query on the blocking pool; a body that ends abnormally answers the fixed prefix
// with the cause, and the next call starts afresh.
template <class F> app::CommandOutcome usage_blocking(app::CommandContext& ctx, F&& query) {
    // Checked before the task is started, so a database that cannot be had is answered at once.
    auto db = app::require_database(ctx);
    if (!db) return app::fail_with(db.error());
    // The closure has its own copy of the database handle but refers to `query` by reference, and
    // the callers' lambdas refer to their parsed arguments the same way. Those live on the calling
    // stack, so this call must not return before the body has finished; queuing the body and
    // returning at once would need copies instead.
    return app::run_blocking_command(ctx.app, kUsageTaskFailed, [&, handle = *db]() -> app::CommandOutcome {
        auto result = query(*handle);
        if (!result) return app::fail_with(result.error());
        // The branch is chosen at compile time from the query's result type, and the first match
        // wins. A Json value is already the answer, so it is tested by exact type before the
        // converters. A new result type needs a to_json or to_json_array overload, or must fit the
        // last branch.
        if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, Json>) {
            return *result;
        } else if constexpr (requires { database::to_json(*result); }) {
            return database::to_json(*result);
        } else if constexpr (requires { database::to_json_array(*result); }) {
            return database::to_json_array(*result);
        } else {
            // What remains must behave like an optional: it is tested, then dereferenced into a
            // Json. An empty one is answered as JSON null, which is a success and not an error.
            return *result ? Json(**result) : Json(nullptr);
        }
    });
}

// startDate, endDate, appType, providerName, model in that order; the first bad one ends.
Result<su::UsageStatsFilters> usage_filter_args(const app::CommandContext& ctx, bool with_app) {
    const ArgReader args = ctx.args();
    su::UsageStatsFilters f;
    f.start_date = TRY(args.get_optional<std::int64_t>("startDate"));
    f.end_date = TRY(args.get_optional<std::int64_t>("endDate"));
    // Without `with_app` the argument is not read at all, so a malformed appType sent along causes
    // no error and app_type keeps its default.
    if (with_app) f.app_type = TRY(args.get_optional_with("appType", bounded_text(kMaxFilterTextBytes)));
    f.provider_name = TRY(args.get_optional_with("providerName", bounded_text(kMaxFilterTextBytes)));
    f.model = TRY(args.get_optional_with("model", bounded_text(kMaxFilterTextBytes)));
    return f;
}

// The flag and the query are captured by value because the returned body is kept in the command
// table and called after this function has returned.
template <class Query> app::CommandBody usage_filter_command(bool with_app, Query query) {
    return [with_app, query](app::CommandContext& ctx) -> app::CommandOutcome {
        auto filters = usage_filter_args(ctx, with_app);
        if (!filters) return app::fail_with(filters.error());
        return usage_blocking(ctx, [&](database::DatabaseHandle& db) { return query(db, *filters); });
    };
}

app::CommandOutcome request_logs_command(app::CommandContext& ctx) {
    const ArgReader args = ctx.args();
    // The filters arrive as one JSON value under `filters`, so database::read_log_filters takes
    // them apart instead of usage_filter_args.
    auto filters = args.get_with("filters", [](const Json& v) { return database::read_log_filters(v); });
    if (!filters) return app::fail_with(filters.error());
    auto page = args.get<std::uint32_t>("page");
    if (!page) return app::fail_with(page.error());
    auto page_size = args.get<std::uint32_t>("pageSize");
    if (!page_size) return app::fail_with(page_size.error());
    return usage_blocking(
        ctx, [&](database::DatabaseHandle& db) { return su::query_request_logs(db, *filters, *page, *page_size); });
}

app::CommandOutcome request_detail_command(app::CommandContext& ctx) {
    auto id = ctx.args().get<std::string>("requestId");
    if (!id) return app::fail_with(id.error());
    // The stated return type lets TRY hand the query's error back, and makes this a Json result
    // that usage_blocking passes through as it is.
    return usage_blocking(ctx, [&](database::DatabaseHandle& db) -> Result<Json> {
        auto entry = TRY(su::query_request_detail(db, *id));
        // A query that succeeds without finding an entry is answered as JSON null.
        return entry ? database::to_json(*entry) : Json(nullptr);
    });
}

// Takes the same text filters as usage_filter_args but no date range, since a date is what it
// looks for.
app::CommandOutcome first_date_command(app::CommandContext& ctx) {
    const ArgReader args = ctx.args();
    auto app = args.get_optional_with("appType", bounded_text(kMaxFilterTextBytes));
    if (!app) return app::fail_with(app.error());
    auto provider = args.get_optional_with("providerName", bounded_text(kMaxFilterTextBytes));
    if (!provider) return app::fail_with(provider.error());
    auto model = args.get_optional_with("model", bounded_text(kMaxFilterTextBytes));
    if (!model) return app::fail_with(model.error());
    return usage_blocking(
        ctx, [&](database::DatabaseHandle& db) { return su::query_usage_first_date(db, *app, *provider, *model); });
}

app::CommandOutcome provider_limits_command(app::CommandContext& ctx) {
    const ArgReader args = ctx.args();
    auto provider = args.get<std::string>("providerId");
    if (!provider) return app::fail_with(provider.error());
    auto app = args.get<std::string>("appType");
    if (!app) return app::fail_with(app.error());
    // Provider first, then app, while the session query below takes the app first. Both values are
    // std::string, so swapping them would still compile and ask for the wrong rows.
    return usage_blocking(
        ctx, [&](database::DatabaseHandle& db) { return su::query_provider_limit_status(db, *provider, *app); });
}

app::CommandOutcome session_summary_command(app::CommandContext& ctx) {
    const ArgReader args = ctx.args();
    auto app = args.get<std::string>("appType");
    if (!app) return app::fail_with(app.error());
    auto session = args.get<std::string>("sessionId");
    if (!session) return app::fail_with(session.error());
    return usage_blocking(
        ctx, [&](database::DatabaseHandle& db) { return su::query_session_usage_summary(db, *app, *session); });
}

} // namespace

void register_usage_commands(app::CommandTable& table) {
    // The lambda returns its query's own result type, and that type selects the conversion in
    // usage_blocking.
    table.add(app::CommandEntry{
        "get_usage_summary", app::CommandKind::Task, app::CommandInput::Read,
        usage_filter_command(true, [](auto& db, const auto& f) { return su::query_usage_summary(db, f); })});
    // Passing `false` leaves appType unread here, unlike in the four other filter commands.
    table.add(app::CommandEntry{
        "get_usage_summary_by_app", app::CommandKind::Task, app::CommandInput::Read,
        usage_filter_command(false, [](auto& db, const auto& f) { return su::query_usage_summary_by_app(db, f); })});
    table.add(app::CommandEntry{
        "get_usage_trends", app::CommandKind::Task, app::CommandInput::Read,
        usage_filter_command(true, [](auto& db, const auto& f) { return su::query_usage_trends(db, f); })});
    table.add(app::CommandEntry{
        "get_provider_stats", app::CommandKind::Task, app::CommandInput::Read,
        usage_filter_command(true, [](auto& db, const auto& f) { return su::query_provider_stats(db, f); })});
    table.add(app::CommandEntry{
        "get_model_stats", app::CommandKind::Task, app::CommandInput::Read,
        usage_filter_command(true, [](auto& db, const auto& f) { return su::query_model_stats(db, f); })});
    table.add(
        app::CommandEntry{"get_request_logs", app::CommandKind::Task, app::CommandInput::Read, request_logs_command});
    table.add(app::CommandEntry{"get_request_detail", app::CommandKind::Task, app::CommandInput::Read,
                                request_detail_command});
    table.add(
        app::CommandEntry{"get_usage_first_date", app::CommandKind::Task, app::CommandInput::Read, first_date_command});
    table.add(app::CommandEntry{"check_provider_limits", app::CommandKind::Task, app::CommandInput::Read,
                                provider_limits_command});
    table.add(app::CommandEntry{"get_session_usage_summary", app::CommandKind::Task, app::CommandInput::Read,
                                session_summary_command});
    table.add(app::CommandEntry{"get_usage_data_sources", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    return usage_blocking(ctx, [](database::DatabaseHandle& db) {
                                        return su::list_usage_data_sources(db);
                                    });
                                }});
}

} // namespace quvix::commands
