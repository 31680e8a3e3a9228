#include "commands/tools.h"

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch.h"
#include "network/shared_client.h"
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

} // namespace

void register_tool_commands(CommandTable& table) {
    table.add({"get_tool_versions", CommandKind::Task, CommandInput::Read, get_tool_versions_command});
}

} // namespace quvix
