#include "commands/tools.h"

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch.h"
#include "clients/client.h"
#include "clients/registry.h"
#include "database/dao/providers.h"
#include "network/shared_client.h"
#include "records/app_type.h"
#include "services/launch/launch_cwd.h"
#include "services/launch/provider_terminal.h"
#include "services/tools/version_report.h"

namespace quvix {

namespace {

CommandOutcome tools_fail_text(std::string text) { return std::unexpected(Json(std::move(text))); }

// `wslShellByTool`: tool id → {wslShell, wslShellFlag}, both optional texts. Only a tool kept
// inside a WSL distribution uses them; the shape is still held to, so a page sending
// something else hears about it.
Result<void> check_wsl_shell_map(const ArgReader& args) {
    auto map = args.get_optional<std::map<std::string, Json>>("wslShellByTool");
    if (!map) return std::unexpected(map.error());
    if (!*map) return {};
    for (const auto& [tool, entry] : **map) {
        if (entry.is_null()) continue;
        bool ok = entry.is_object();
        for (const char* key : {"wslShell", "wslShellFlag"})
            if (ok && entry.contains(key) && !entry[key].is_null() && !entry[key].is_string()) ok = false;
        if (!ok)
            return std::unexpected(AppError::invalid_input(
                fmt::format("invalid args `wslShellByTool` for command `{}`: the entry of {} is not a shell choice",
                            args.command(), tool)));
    }
    return {};
}

CommandOutcome get_tool_versions_command(CommandContext& ctx) {
    auto args = ctx.args();
    auto tools = args.get_optional<std::vector<std::string>>("tools");
    if (!tools) return fail_with(tools.error());
    if (auto shells = check_wsl_shell_map(args); !shells) return fail_with(shells.error());
    const network::HttpClient client = network::get_shared_http_client();
    std::vector<services::tools::ToolVersionInfo> infos;
    try {
        infos = run_blocking(ctx.app, [&] { return services::tools::collect_tool_versions(*tools, client); });
    } catch (const std::exception& e) {
        return tools_fail_text(fmt::format("probe task join error: {}", e.what()));
    }
    Json out = Json::array();
    for (const auto& info : infos) out.push_back(services::tools::tool_version_info_json(info));
    return out;
}

// A provider card's terminal: the card's client with that provider, the client's own files
// left alone. The approval flag and the extra arguments are added only when the user asked.
CommandOutcome open_provider_terminal_command(CommandContext& ctx) {
    auto args = ctx.args();
    auto app_text = args.get<std::string>("app");
    if (!app_text) return fail_with(app_text.error());
    auto provider_id = args.get<std::string>("providerId");
    if (!provider_id) return fail_with(provider_id.error());
    auto cwd_text = args.get_optional<std::string>("cwd");
    if (!cwd_text) return fail_with(cwd_text.error());
    auto skip = args.get_optional<bool>("skipPermissions");
    if (!skip) return fail_with(skip.error());
    auto extra_text = args.get_optional<std::string>("extraArgs");
    if (!extra_text) return fail_with(extra_text.error());

    auto app = parse_app_type(*app_text);
    if (!app) return tools_fail_text(error_text(app.error()));
    auto cwd = services::launch::normalize_launch_cwd(*cwd_text);
    if (!cwd) return tools_fail_text(cwd.error());
    auto extra = services::launch::parse_extra_args(*extra_text);
    if (!extra) return tools_fail_text(extra.error());

    const clients::ToolFacts* tool = clients::client_module(*app).tool();
    auto db = require_database(ctx);
    if (!db) return tools_fail_text(fmt::format("获取提供商列表失败: {}", error_text(db.error())));
    auto provider = database::dao::query_provider_by_id(**db, *provider_id, app_type_as_str(*app));
    if (!provider) return tools_fail_text(fmt::format("获取提供商列表失败: {}", error_text(provider.error())));
    if (!*provider) return tools_fail_text(fmt::format("提供商 {} 不存在", *provider_id));
    if (!tool) return tools_fail_text("This client does not support provider terminals");

    const services::launch::ProviderTerminalRequest request{*cwd, skip->value_or(false), std::move(*extra)};
    std::expected<void, std::string> opened;
    try {
        opened = run_blocking(
            ctx.app, [&] { return services::launch::open_provider_terminal_posix(*tool, **provider, request); });
    } catch (const std::exception& e) {
        return tools_fail_text(fmt::format("task join failed: {}", e.what()));
    }
    if (!opened) return tools_fail_text(opened.error());
    return Json(nullptr);
}

} // namespace

void register_tool_commands(CommandTable& table) {
    table.add({"get_tool_versions", CommandKind::Task, CommandInput::Read, get_tool_versions_command});
    table.add({"open_provider_terminal", CommandKind::Task, CommandInput::Read, open_provider_terminal_command});
}

} // namespace quvix
