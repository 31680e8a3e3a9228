#include "commands/deeplink.h"

#include "app/app_state.h"
#include "app/dispatch.h"
#include "core/log/logging.h"
#include "network/redact.h"
#include "services/deeplink/icon_fetch.h"
#include "services/deeplink/link_imports.h"
#include "services/deeplink/link_parser.h"

namespace quvix {
namespace {

namespace svc_link = services::deeplink;

std::shared_ptr<spdlog::logger> deeplink_command_log() { return shell::log_target("quvix_lib::commands::deeplink"); }

Json mcp_outcome_json(const svc_link::McpImportOutcome& outcome) {
    Json failed = Json::array();
    for (const auto& failure : outcome.failed) failed.push_back(Json{{"id", failure.id}, {"error", failure.error}});
    return Json{{"type", "mcp"},
                {"importedCount", outcome.importedCount},
                {"importedIds", outcome.importedIds},
                {"failed", std::move(failed)}};
}

// The importer the request's kind names; the summary's "type" first.
CommandOutcome import_unified(CommandContext& ctx) {
    auto request = ctx.args().get<svc_link::DeepLinkImportRequest>("request");
    if (!request) return fail_with(request.error());
    auto* state = ctx.app.try_state<store::AppState>();
    if (!state) return fail_with(store::database_not_open());
    const std::string resource = request->resource;
    deeplink_command_log()->info("Importing {} resource from deep link", resource);
    if (resource == "mcp") {
        auto outcome = svc_link::import_mcp_servers_from_deeplink(*state, std::move(*request));
        if (!outcome) return fail_with(outcome.error());
        return mcp_outcome_json(*outcome);
    }
    if (resource == "prompt") {
        auto id = svc_link::import_prompt_from_deeplink(*state, std::move(*request));
        if (!id) return fail_with(id.error());
        return Json{{"type", "prompt"}, {"id", *id}};
    }
    if (resource == "skill") {
        auto key = svc_link::import_skill_repo_from_deeplink(*state, std::move(*request));
        if (!key) return fail_with(key.error());
        return Json{{"type", "skill"}, {"key", *key}};
    }
    if (resource == "provider") return fail_with(AppError::message("importing providers from links is not built yet"));
    return fail_with(AppError::message(fmt::format("Unsupported resource type: {}", resource)));
}

} // namespace

void register_deeplink_commands(CommandTable& table) {
    table.add(CommandEntry{"parse_deeplink", CommandKind::InPlace, CommandInput::Read, [](CommandContext& ctx) {
                               auto url = ctx.args().get<std::string>("url");
                               if (!url) return fail_with(url.error());
                               deeplink_command_log()->info("Parsing deep link URL: {}", redact_url_for_log(*url, {}));
                               return to_outcome(svc_link::parse_incoming_deeplink(*url));
                           }});
    // Never fails: the page only learns whether there is an icon; the reason goes to the log.
    table.add(CommandEntry{"fetch_deeplink_icon", CommandKind::Task, CommandInput::Read, [](CommandContext& ctx) {
                               auto url = ctx.args().get<std::string>("url");
                               if (!url) return CommandOutcome(Json(nullptr));
                               auto icon = svc_link::fetch_deeplink_icon(*url);
                               return CommandOutcome(icon ? Json(*icon) : Json(nullptr));
                           }});
    table.add(CommandEntry{"import_from_deeplink_unified", CommandKind::Task, CommandInput::Read, import_unified});
}

} // namespace quvix
