#include "commands/provider_usage.h"

#include "app/app_state.h"
#include "app/dispatch.h"
#include "services/provider/usage/script_test.h"
#include "services/provider/usage/usage_query.h"
#include "services/provider/usage/usage_sources.h"
#include "services/tray/tray_model.h"

namespace quvix::commands {

namespace {

Result<services::provider::usage::UsageScriptTest> read_usage_script_test_args(const ArgReader& args) {
    services::provider::usage::UsageScriptTest a;
    a.provider_id = TRY(args.get<std::string>("providerId"));
    a.app = TRY(args.get<std::string>("app"));
    a.script_code = TRY(args.get<std::string>("scriptCode"));
    a.timeout = TRY(args.get_optional<std::uint64_t>("timeout"));
    a.api_key = TRY(args.get_optional<std::string>("apiKey"));
    a.base_url = TRY(args.get_optional<std::string>("baseUrl"));
    a.access_token = TRY(args.get_optional<std::string>("accessToken"));
    a.user_id = TRY(args.get_optional<std::string>("userId"));
    a.template_type = TRY(args.get_optional<std::string>("templateType"));
    return a;
}

Result<services::provider::usage::CodingPlanQuery> read_coding_plan_args(const ArgReader& args) {
    services::provider::usage::CodingPlanQuery q;
    q.base_url = TRY(args.get<std::string>("baseUrl"));
    q.api_key = TRY(args.get<std::string>("apiKey"));
    q.access_key_id = TRY(args.get_optional<std::string>("accessKeyId"));
    q.secret_access_key = TRY(args.get_optional<std::string>("secretAccessKey"));
    q.coding_plan_provider = TRY(args.get_optional<std::string>("codingPlanProvider"));
    q.team_organization_id = TRY(args.get_optional<std::string>("teamOrganizationId"));
    q.team_project_id = TRY(args.get_optional<std::string>("teamProjectId"));
    return q;
}

} // namespace

void register_provider_usage_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"queryProviderUsage", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    // The managed state first, then the arguments in their order.
                                    auto db = app::require_database(ctx);
                                    if (!db) return app::fail_with(db.error());
                                    auto provider_id = ctx.args().get<std::string>("providerId");
                                    if (!provider_id) return app::fail_with(provider_id.error());
                                    auto app = ctx.args().get<std::string>("app");
                                    if (!app) return app::fail_with(app.error());
                                    auto& state = ctx.app.state<app::AppState>();
                                    // The query waits on the network: it runs on the blocking pool.
                                    auto outcome = app::run_blocking(ctx.app, [&] {
                                        return services::provider::usage::query_provider_usage_and_emit(
                                            ctx.app.events(), **db, *state.usage_cache, *app, *provider_id,
                                            [&] { services::tray::schedule_tray_submenu_retitle(ctx.app); });
                                    });
                                    if (!outcome) return std::unexpected(Json(outcome.error()));
                                    return quvix::to_json(*outcome);
                                }});
    table.add(app::CommandEntry{"get_subscription_quota", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto tool = ctx.args().get<std::string>("tool");
                                    if (!tool) return app::fail_with(tool.error());
                                    auto& state = ctx.app.state<app::AppState>();
                                    auto quota = app::run_blocking(ctx.app, [&] {
                                        return services::provider::usage::get_subscription_quota_and_emit(
                                            ctx.app.events(), *state.usage_cache, *tool,
                                            [&] { services::tray::schedule_tray_submenu_retitle(ctx.app); });
                                    });
                                    if (!quota) return std::unexpected(Json(quota.error()));
                                    return quvix::to_json(*quota);
                                }});
    // The vendor balance of a key, from the two arguments alone: nothing stored is read or written.
    table.add(app::CommandEntry{"get_balance", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto base_url = ctx.args().get<std::string>("baseUrl");
                                    if (!base_url) return app::fail_with(base_url.error());
                                    auto api_key = ctx.args().get<std::string>("apiKey");
                                    if (!api_key) return app::fail_with(api_key.error());
                                    auto answer = app::run_blocking(ctx.app, [&] {
                                        return services::provider::usage::query_provider_balance(*base_url, *api_key);
                                    });
                                    if (!answer) return std::unexpected(Json(answer.error()));
                                    return quvix::to_json(*answer);
                                }});
    table.add(app::CommandEntry{"testUsageScript", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto args = read_usage_script_test_args(ctx.args());
                                    if (!args) return app::fail_with(args.error());
                                    auto db = app::require_database(ctx);
                                    if (!db) return app::fail_with(db.error());
                                    auto result = app::run_blocking(ctx.app, [&] {
                                        return services::provider::usage::test_usage_script(**db, *args);
                                    });
                                    if (!result) return app::fail_with(result.error());
                                    return quvix::to_json(*result);
                                }});
    table.add(app::CommandEntry{"get_coding_plan_quota", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto query = read_coding_plan_args(ctx.args());
                                    if (!query) return app::fail_with(query.error());
                                    auto answer = app::run_blocking(ctx.app, [&] {
                                        return services::provider::usage::query_coding_plan_quota(*query);
                                    });
                                    if (!answer) return std::unexpected(Json(answer.error()));
                                    // The page has no use for the no-plan flag: the record says it.
                                    if (auto* none = std::get_if<services::provider::usage::NoCodingPlan>(&*answer))
                                        return quvix::to_json(none->quota);
                                    return quvix::to_json(std::get<quvix::SubscriptionQuota>(*answer));
                                }});
}

} // namespace quvix::commands
