#include "clients/agy/agy_page_commands.h"

#include <exception>
#include <filesystem>

#include <fmt/format.h>

#include "app/dispatch.h"
#include "clients/agy/agy_config.h"
#include "clients/agy/legacy_launcher.h"
#include "clients/agy/model_list.h"
#include "clients/agy/paths.h"
#include "clients/agy/signin/account_manager.h"
#include "clients/agy/signin/agy_commands.h"
#include "config/path_probe.h"
#include "core/text/unicode.h"
#include "records/fetched_model.h"

namespace quvix::clients::agy {

namespace {

app::CommandOutcome agy_fail_text(std::string text) { return std::unexpected(Json(std::move(text))); }

// A blank value counts as not given; any other is used exactly as typed.
std::optional<std::string> agy_non_blank_arg(std::optional<std::string> value) {
    if (value && core::text::is_blank(*value)) return std::nullopt;
    return value;
}

app::CommandOutcome get_agy_models_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto api_key_arg = args.get_optional<std::string>("apiKey");
    if (!api_key_arg) return app::fail_with(api_key_arg.error());
    auto base_url_arg = args.get_optional<std::string>("baseUrl");
    if (!base_url_arg) return app::fail_with(base_url_arg.error());
    const auto api_key = agy_non_blank_arg(std::move(*api_key_arg));
    // An endpoint without a key has nothing to authenticate with: it is not passed on.
    const auto base_url = api_key ? agy_non_blank_arg(std::move(*base_url_arg)) : std::nullopt;

    // On the user's own sign-in a broken settings file would make the client's answer
    // meaningless: report it instead of running the client.
    if (!api_key && config::metadata_readable(get_agy_settings_path()))
        if (auto live = read_agy_live_config(); !live) return app::fail_with(live.error());

    std::optional<std::filesystem::path> program;
    try {
        program = app::run_blocking(ctx.app, [] { return find_real_agy_executable(); });
    } catch (const std::exception& e) {
        return agy_fail_text(fmt::format("task join failed: {}", e.what()));
    }
    if (!program) return agy_fail_text("Antigravity CLI not found; install agy first");

    std::optional<Result<std::vector<std::pair<std::string, std::string>>>> listed;
    try {
        listed = app::run_blocking(ctx.app, [&] { return run_agy_model_listing(*program, api_key, base_url); });
    } catch (const std::exception& e) {
        return agy_fail_text(fmt::format("task join failed: {}", e.what()));
    }
    if (!*listed) return app::fail_with(listed->error());
    // The model list's answer form, as the providers' model lists give it.
    std::vector<FetchedModel> models;
    models.reserve((*listed)->size());
    for (auto& [id, name] : **listed) models.push_back(FetchedModel{std::move(id), std::move(name)});
    return quvix::to_json(models);
}

} // namespace

void register_agy_commands(app::CommandTable& table) {
    table.add({"get_agy_models", app::CommandKind::Task, app::CommandInput::Read, get_agy_models_command});
    table.add({"agy_account_quota", app::CommandKind::Task, app::CommandInput::Read,
               [](app::CommandContext& ctx) -> app::CommandOutcome {
                   auto account = ctx.args().get<std::string>("accountId");
                   if (!account) return app::fail_with(account.error());
                   const auto* state = ctx.app.try_state<signin::AgyAccountState>();
                   std::expected<quvix::SubscriptionQuota, std::string> quota;
                   try {
                       quota = app::run_blocking(ctx.app, [&] { return signin::query_agy_quota(state, *account); });
                   } catch (const std::exception& e) {
                       return agy_fail_text(fmt::format("task join failed: {}", e.what()));
                   }
                   if (!quota) return agy_fail_text(quota.error());
                   return quvix::to_json(*quota);
               }});
    table.add({"agy_account_is_running", app::CommandKind::Task, app::CommandInput::Unused,
               [](app::CommandContext& ctx) -> app::CommandOutcome {
                   try {
                       return Json(app::run_blocking(ctx.app, [] { return signin::agy_account_is_running(); }));
                   } catch (const std::exception& e) {
                       return agy_fail_text(fmt::format("task join failed: {}", e.what()));
                   }
               }});
}

} // namespace quvix::clients::agy
