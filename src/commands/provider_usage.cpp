#include "commands/provider_usage.h"

#include <algorithm>

#include "app/dispatch.h"
#include "database/dao/providers.h"
#include "services/provider/usage/credentials.h"
#include "services/provider/usage/script_runner.h"
#include "services/provider/usage/usage_query.h"
#include "app/app_state.h"

namespace quvix {

namespace {

namespace usage = services::usage;

struct UsageScriptTestArgs {
    std::string provider_id;
    std::string app;
    std::string script_code;
    std::optional<std::uint64_t> timeout;
    std::optional<std::string> api_key;
    std::optional<std::string> base_url;
    std::optional<std::string> access_token;
    std::optional<std::string> user_id;
    std::optional<std::string> template_type;
};

Result<UsageScriptTestArgs> read_usage_script_test_args(const ArgReader& args) {
    UsageScriptTestArgs a;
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

// Runs the script being edited against the stored provider; stores nothing.
Result<usage::UsageQueryResult> test_usage_script(database::DatabaseHandle& db, const UsageScriptTestArgs& a) {
    const AppType app = TRY(parse_app_type(a.app));
    const database::dao::ProviderList providers = TRY(database::dao::query_providers_of_app(db, app_type_as_str(app)));
    auto it = std::find_if(providers.begin(), providers.end(),
                           [&](const auto& entry) { return entry.first == a.provider_id; });
    if (it == providers.end()) return usage::provider_not_found_error(a.provider_id);
    const usage::UsageCredentials credentials =
        usage::resolve_usage_script_credentials(app, it->second, a.api_key, a.base_url);
    usage::UsageScriptRequest request;
    request.code = a.script_code;
    request.timeout_secs = a.timeout.value_or(usage::kDefaultUsageScriptTimeoutSecs);
    request.api_key = credentials.api_key;
    request.base_url = credentials.base_url;
    request.access_token = a.access_token;
    request.user_id = a.user_id;
    request.template_type = a.template_type;
    return usage::execute_usage_script(request);
}

} // namespace

void register_provider_usage_commands(CommandTable& table) {
    table.add(CommandEntry{"queryProviderUsage", CommandKind::Task, true, [](CommandContext& ctx) -> CommandOutcome {
                               auto provider_id = ctx.args().get<std::string>("providerId");
                               if (!provider_id) return fail_with(provider_id.error());
                               auto app = ctx.args().get<std::string>("app");
                               if (!app) return fail_with(app.error());
                               auto& state = ctx.app.state<store::AppState>();
                               // The query waits on the network: it runs on the blocking pool.
                               auto outcome = run_blocking(ctx.app, [&] {
                                   return usage::query_provider_usage_and_emit(ctx.app.events(), *state.db,
                                                                               *state.usage_cache, *app, *provider_id);
                               });
                               if (!outcome) return std::unexpected(Json(outcome.error()));
                               return usage::to_json(*outcome);
                           }});
    table.add(CommandEntry{"testUsageScript", CommandKind::Task, true, [](CommandContext& ctx) -> CommandOutcome {
                               auto args = read_usage_script_test_args(ctx.args());
                               if (!args) return fail_with(args.error());
                               auto& state = ctx.app.state<store::AppState>();
                               auto result = run_blocking(ctx.app, [&] { return test_usage_script(*state.db, *args); });
                               if (!result) return fail_with(result.error());
                               return usage::to_json(*result);
                           }});
}

} // namespace quvix
