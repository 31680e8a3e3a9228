#include "commands/deeplink.h"

#include "app/app_state.h"
#include "app/dispatch.h"
#include "core/log/logging.h"
#include "network/redact.h"
#include "services/deeplink/icon_fetch.h"
#include "services/deeplink/link_imports.h"
#include "services/deeplink/link_parser.h"
#include "services/deeplink/provider_link.h"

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

// Optional texts in log lines: None, or Some("…") with quotes and control characters escaped.
std::string deeplink_debug_text(const std::optional<std::string>& value) {
    if (!value) return "None";
    std::string out = "Some(\"";
    for (unsigned char c : *value) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\")";
}

// The provider-only import: the bare id, the work on the blocking pool.
CommandOutcome import_provider_link(CommandContext& ctx) {
    auto request = ctx.args().get<svc_link::DeepLinkImportRequest>("request");
    if (!request) return fail_with(request.error());
    auto* state = ctx.app.try_state<store::AppState>();
    if (!state) return fail_with(store::database_not_open());
    deeplink_command_log()->info("Importing provider from deep link: {} for app {}", deeplink_debug_text(request->name),
                                 deeplink_debug_text(request->app));
    auto id =
        run_blocking(ctx.app, [&] { return svc_link::import_provider_from_deeplink(*state, std::move(*request)); });
    if (!id) return fail_with(id.error());
    deeplink_command_log()->info("Successfully imported provider with ID: {}", *id);
    return Json(*id);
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
    if (resource == "provider") {
        auto id = svc_link::import_provider_from_deeplink(*state, std::move(*request));
        if (!id) return fail_with(id.error());
        return Json{{"type", "provider"}, {"id", *id}};
    }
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
    table.add(CommandEntry{"merge_deeplink_config", CommandKind::InPlace, CommandInput::Read, [](CommandContext& ctx) {
                               auto request = ctx.args().get<svc_link::DeepLinkImportRequest>("request");
                               if (!request) return fail_with(request.error());
                               deeplink_command_log()->info("Merging config for deep link request: {}",
                                                            deeplink_debug_text(request->name));
                               auto merged = svc_link::merge_embedded_config(*request);
                               if (!merged) return fail_with(merged.error());
                               return CommandOutcome(
                                   core::codec::Codec<svc_link::DeepLinkImportRequest>::write(*merged));
                           }});
    table.add(CommandEntry{"import_from_deeplink", CommandKind::Task, CommandInput::Read, import_provider_link});
    table.add(CommandEntry{"import_from_deeplink_unified", CommandKind::Task, CommandInput::Read, import_unified});
}

} // namespace quvix
