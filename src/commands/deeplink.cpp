#include "commands/deeplink.h"

#include <spdlog/spdlog.h>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "core/log/logging.h"
#include "network/redact.h"
#include "services/deeplink/icon_fetch.h"
#include "services/deeplink/link_imports.h"
#include "services/deeplink/link_parser.h"
#include "services/deeplink/provider_link.h"

namespace quvix::commands {
namespace {

namespace svc_link = services::deeplink;

std::shared_ptr<spdlog::logger> deeplink_command_log() {
    return core::log::log_target("quvix_lib::commands::deeplink");
}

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
app::CommandOutcome import_provider_link(app::CommandContext& ctx) {
    auto request = ctx.args().get<svc_link::DeepLinkImportRequest>("request");
    if (!request) return app::fail_with(request.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return app::fail_with(app::database_not_open());
    deeplink_command_log()->info("Importing provider from deep link: {} for app {}", deeplink_debug_text(request->name),
                                 deeplink_debug_text(request->app));
    auto id = app::run_blocking(ctx.app,
                                [&] { return svc_link::import_provider_from_deeplink(*state, std::move(*request)); });
    if (!id) return app::fail_with(id.error());
    deeplink_command_log()->info("Successfully imported provider with ID: {}", *id);
    return Json(*id);
}

// The importer the request's kind names; the summary's "type" first.
app::CommandOutcome import_unified(app::CommandContext& ctx) {
    auto request = ctx.args().get<svc_link::DeepLinkImportRequest>("request");
    if (!request) return app::fail_with(request.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return app::fail_with(app::database_not_open());
    const std::string resource = request->resource;
    deeplink_command_log()->info("Importing {} resource from deep link", resource);
    if (resource == "mcp") {
        auto outcome = svc_link::import_mcp_servers_from_deeplink(*state, std::move(*request));
        if (!outcome) return app::fail_with(outcome.error());
        return mcp_outcome_json(*outcome);
    }
    if (resource == "prompt") {
        auto id = svc_link::import_prompt_from_deeplink(*state, std::move(*request));
        if (!id) return app::fail_with(id.error());
        return Json{{"type", "prompt"}, {"id", *id}};
    }
    if (resource == "skill") {
        auto key = svc_link::import_skill_repo_from_deeplink(*state, std::move(*request));
        if (!key) return app::fail_with(key.error());
        return Json{{"type", "skill"}, {"key", *key}};
    }
    if (resource == "provider") {
        auto id = svc_link::import_provider_from_deeplink(*state, std::move(*request));
        if (!id) return app::fail_with(id.error());
        return Json{{"type", "provider"}, {"id", *id}};
    }
    return app::fail_with(AppError::message(fmt::format("Unsupported resource type: {}", resource)));
}

} // namespace

void register_deeplink_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{
        "parse_deeplink", app::CommandKind::InPlace, app::CommandInput::Read, [](app::CommandContext& ctx) {
            auto url = ctx.args().get<std::string>("url");
            if (!url) return app::fail_with(url.error());
            deeplink_command_log()->info("Parsing deep link URL: {}", network::redact_url_for_log(*url, {}));
            return app::to_outcome(svc_link::parse_incoming_deeplink(*url));
        }});
    // Never fails: the page only learns whether there is an icon; the reason goes to the log.
    table.add(app::CommandEntry{"fetch_deeplink_icon", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) {
                                    auto url = ctx.args().get<std::string>("url");
                                    if (!url) return app::CommandOutcome(Json(nullptr));
                                    auto icon = svc_link::fetch_deeplink_icon(*url);
                                    return app::CommandOutcome(icon ? Json(*icon) : Json(nullptr));
                                }});
    table.add(app::CommandEntry{
        "merge_deeplink_config", app::CommandKind::InPlace, app::CommandInput::Read, [](app::CommandContext& ctx) {
            auto request = ctx.args().get<svc_link::DeepLinkImportRequest>("request");
            if (!request) return app::fail_with(request.error());
            deeplink_command_log()->info("Merging config for deep link request: {}",
                                         deeplink_debug_text(request->name));
            auto merged = svc_link::merge_embedded_config(*request);
            if (!merged) return app::fail_with(merged.error());
            return app::CommandOutcome(core::codec::Codec<svc_link::DeepLinkImportRequest>::write(*merged));
        }});
    table.add(app::CommandEntry{"import_from_deeplink", app::CommandKind::Task, app::CommandInput::Read,
                                import_provider_link});
    table.add(app::CommandEntry{"import_from_deeplink_unified", app::CommandKind::Task, app::CommandInput::Read,
                                import_unified});
}

} // namespace quvix::commands
