#include "services/tools/windows_lifecycle.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/shared/native_executable.h"
#include "clients/shared/windows_tool_lines.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "network/endpoints.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "services/tools/cli_environment.h"
#include "services/tools/installer_batch.h"
#include "services/tools/lifecycle.h"
#include "services/tools/node_runtime.h"
#include "services/tools/tool_catalogue.h"
#include "services/tools/tool_locate.h"
#include "services/tools/tool_verify.h"
#include "services/tools/tool_versions.h"
#include "services/tools/update_plan.h"
#include "services/tools/update_source.h"
#include "services/tools/windows_node.h"
#include "services/tools/windows_path.h"

namespace quvix::services::tools {

namespace {

namespace fs = std::filesystem;

// The first `<name>.<ext>` beside the launcher that is a file, quoted for the line.
std::optional<std::string> windows_program_beside(std::string_view launcher, std::string_view name,
                                                  std::initializer_list<std::string_view> extensions) {
    const std::string dir = clients::shared::text_parent(launcher);
    if (dir.empty()) return std::nullopt;
    for (const auto ext : extensions) {
        const std::string candidate =
            fmt::format("{}{}{}.{}", dir, dir.find('\\') != std::string::npos ? "\\" : "/", name, ext);
        std::error_code ec;
        if (fs::is_regular_file(core::text::path_from_text(candidate), ec))
            return clients::shared::quote_cmd_program(candidate);
    }
    return std::nullopt;
}

constexpr auto kCmd = CommandFlavour::Windows;

std::optional<std::string> windows_tool_install_command(const clients::ToolFacts& tool, bool update) {
    const auto npm = clients::shared::tool_npm_install_command(tool);
    const auto installer = tool.windows_installer();
    const auto script = clients::shared::windows_installer_line(tool);
    if (!update) {
        if (installer && installer->fresh_install && script)
            return installer->npm_fallback && npm ? chain_fallback_command(*script, *npm, kCmd) : *script;
        return npm;
    }
    const auto own = tool_self_update_command(tool);
    const bool prefers_own = tool_prefers_own_updater(tool, kCmd);
    if (!own || (!prefers_own && npm)) return npm;
    if (installer && installer->update_fallback && script)
        // An installer line that is no batch file is chained without `call`.
        return installer->chain_with_call ? chain_fallback_command(*own, *script, kCmd) : *own + " || " + *script;
    if (prefers_own && npm) return chain_fallback_command(*own, *npm, kCmd);
    return own;
}

} // namespace

std::optional<std::string> tool_install_command(const clients::ToolFacts& tool, bool update, CommandFlavour flavour) {
    if (flavour == CommandFlavour::Windows) return windows_tool_install_command(tool, update);
    auto line = tool_command_line(tool, update);
    if (!line) return std::nullopt;
    return std::move(line->line);
}

std::optional<std::string> package_manager_update_command(const clients::ToolFacts& tool, std::string_view path) {
    const auto package = tool.npm_package();
    if (const auto installer = tool.windows_installer(); !package || (installer && installer->owns_every_copy))
        return std::nullopt;
    const std::string source = classify_install_source(path);
    if (source == "pnpm") {
        const auto pnpm = windows_program_beside(path, "pnpm", {"cmd", "exe"});
        if (!pnpm) return std::nullopt;
        return fmt::format("{} add -g {}@latest", *pnpm, *package);
    }
    if (source == "volta") {
        const auto volta = windows_program_beside(path, "volta", {"exe", "cmd"});
        if (!volta) return std::nullopt;
        return fmt::format("{} install {}", *volta, *package);
    }
    const auto npm = windows_program_beside(path, "npm", {"cmd", "exe"});
    if (!npm) return std::nullopt;
    // The npm of the launcher's own prefix, not whichever npm PATH finds first.
    const auto generic = clients::shared::tool_npm_install_command(tool);
    const std::string_view flags = std::string_view(*generic).substr(std::string_view("npm").size());
    return fmt::format("{}{}", *npm, flags);
}

InstallationUpdate installation_update_command(const clients::ToolFacts& tool,
                                               const std::vector<ToolInstallation>& installs) {
    InstallationUpdate out;
    const ToolInstallation* chosen = chosen_installation(installs);
    if (chosen) {
        out.path = chosen->path;
        clients::WindowsInstallation view{chosen->path, core::text::path_to_utf8(chosen->real_path), chosen->version,
                                          package_manager_update_command(tool, chosen->path), compare_tool_versions};
        auto command = tool.windows_installation_update(view);
        if (!command) {
            if (const auto own = tool.prefers_own_updater_on_windows()
                                     ? clients::shared::installed_tool_update_command(tool, chosen->path)
                                     : std::nullopt)
                command = chain_fallback_command(*own, view.package_manager_update.value_or(""), kCmd);
            else
                command = view.package_manager_update;
        }
        if (command) {
            out.kind = InstallationUpdate::Kind::Anchored;
            out.command = std::move(*command);
            return out;
        }
        // A program outside any npm tree that neither npm nor an installer of the tool owns:
        // the generic update would put a second copy beside it.
        const std::string real_lower = clients::shared::lowered_slash_text(view.real_path);
        if (real_lower.find("/node_modules/") == std::string::npos &&
            clients::shared::is_native_executable(chosen->real_path)) {
            out.kind = InstallationUpdate::Kind::Unmanaged;
            return out;
        }
    } else if (installs.size() == 1) {
        out.path = installs.front().path;
    }
    out.command = tool_install_command(tool, true, kCmd).value_or("");
    return out;
}

std::expected<std::string, std::string> build_tool_action_command(const clients::ToolFacts& tool, bool update,
                                                                  const std::vector<ToolInstallation>& installs) {
    std::string command;
    if (update) {
        // A path no batch line can carry as itself is never pasted into one.
        if (const auto* chosen = chosen_installation(installs); chosen && !clients::shared::fits_cmd_line(chosen->path))
            return std::unexpected(fmt::format("{} at {} has a path that cannot be written into a cmd.exe line",
                                               tool.tool_display_name(), chosen->path));
        auto plan = installation_update_command(tool, installs);
        if (plan.kind == InstallationUpdate::Kind::Unmanaged)
            return std::unexpected(fmt::format(
                "{} at {} was not installed by npm or a recognized installer; update it the way it was installed",
                tool.tool_display_name(), plan.path));
        command = std::move(plan.command);
    } else {
        command = tool_install_command(tool, false, kCmd).value_or("");
    }
    if (command.empty()) return std::unexpected(fmt::format("Unsupported tool action target: {}", tool.tool_id()));
    return "call " + command;
}

std::expected<std::string, std::string> build_lifecycle_script(const std::vector<const clients::ToolFacts*>& tools,
                                                               bool update, const InstallationFinder& find_installs) {
    std::vector<std::string> lines{"@chcp 65001>nul", "@echo off"};
    for (const auto* tool : tools) {
        // Display names are fixed texts of the facets, free of `cmd.exe` specials.
        lines.push_back(fmt::format("echo ========== {} ==========", tool->tool_display_name()));
        auto command = build_tool_action_command(
            *tool, update, update && find_installs ? find_installs(*tool) : std::vector<ToolInstallation>{});
        if (!command) return std::unexpected(command.error());
        lines.push_back(std::move(*command));
        lines.emplace_back("if errorlevel 1 exit /b %errorlevel%");
    }
    std::string script;
    for (const auto& line : lines) script += (script.empty() ? "" : "\r\n") + line;
    return script;
}

std::expected<std::string, std::string> build_host_lifecycle_script(platform::HostOs host,
                                                                    const std::vector<const clients::ToolFacts*>& tools,
                                                                    bool update,
                                                                    const InstallationFinder& find_installs) {
    if (host == platform::HostOs::Windows) return build_lifecycle_script(tools, update, find_installs);
    return build_posix_lifecycle_script(tools, update);
}

std::expected<void, std::string> install_or_update_tools_windows(const std::vector<const clients::ToolFacts*>& tools,
                                                                 bool update, const ToolLifecycleReporter& sink,
                                                                 const WindowsRunOptions& options) {
    if (tools.empty()) return std::unexpected(std::string("No supported tools selected"));
    const std::string_view first = tools.front()->tool_id();
    const std::string name(tools.front()->tool_display_name());
    sink.stage(first, "preparing-runtime", 28, fmt::format("正在准备 {} 所需的系统环境", name));
    // An install of an npm tool makes sure Node.js and npm work first; an update was checked
    // against the installed Node.js before it was queued and runs with what is there.
    const bool needs_npm =
        !update && std::ranges::any_of(tools, [](const auto* tool) { return tool->npm_package().has_value(); });
    // The Node.js folder in use: the batch finds its npm first, and the user's Path gets it.
    std::optional<fs::path> node_dir;
    if (needs_npm) {
        auto runtime = ensure_node_runtime(
            options.path_value, config::resolve_home_dir(), options.npm_registry,
            [&] {
                sink.stage(first, "installing-node", 32,
                           fmt::format("未检测到 Node.js {}+，正在使用系统安装器安装 Node.js LTS", kMinimumNodeMajor));
            },
            platform::HostOs::Windows);
        if (!runtime) return std::unexpected(runtime.error());
        node_dir = runtime->node_dir;
    }
    sink.stage(first, "runtime-ready", 46, "Node.js 和 npm 已就绪");
    auto script = build_lifecycle_script(tools, update, options.find_installs);
    if (!script) return std::unexpected(script.error());
    // Before anything is installed: the source the update downloads from must answer.
    if (update && options.http) {
        const UpdateNetworkRoute route{options.npm_registry.value_or(""), options.http, options.proxy, std::nullopt};
        const auto checking = [&] {
            sink.stage(tools.front()->tool_id(), "checking-network", 50, "Checking Claude Code update network");
        };
        for (const auto* tool : tools) {
            const auto line = build_tool_action_command(
                *tool, true, options.find_installs ? options.find_installs(*tool) : std::vector<ToolInstallation>{});
            if (!line) continue;
            if (auto reached = check_claude_update_network(*tool, *line, route, checking); !reached)
                return std::unexpected(reached.error());
        }
    }
    sink.stage(first, "installing-tool", 58, fmt::format("正在安装 {}", name));
    InstallerOptions installer{node_dir ? std::optional<std::string>(core::text::path_to_text(*node_dir))
                                        : std::nullopt,
                               options.proxy, options.npm_registry};
    if (auto ran =
            run_installer_batch(*script, update ? "tool_update" : "tool_install", installer, sink, options.deadline);
        !ran)
        return ran;
    // The Windows launcher of a native installer (also after a WSL run, which never touches it).
    if (update)
        for (const auto* tool : tools) {
            // The launcher is checked with this program's own PATH, not the one merged from the
            // registry for the installer.
            auto promoted = promote_claude_native_launcher(*tool, platform::env_var_lossy("PATH").value_or(""),
                                                           options.version_deadline);
            if (!promoted) return std::unexpected(promoted.error());
            if (*promoted)
                sink.stage(first, "installing-tool", 72, fmt::format("Claude 已切换到 {}，正在继续验证", **promoted));
        }
    sink.stage(first, "configuring-path", 82, "正在配置终端命令路径");
    // The process PATH rebuilt from the registry is what the tools are checked with.
    std::string verify_path = options.path_value;
    if (auto path = ensure_user_path_entries(tools, node_dir, options.path_value); path) {
        verify_path = tool_process_path();
    } else {
        sink.stage(first, "configuring-path", 86, "终端 PATH 刷新未完成，正在继续验证更新结果");
        core::log::log_target("quvix_lib::commands::misc")
            ->warn("Windows user PATH refresh failed; continuing to verify the updated tool: {}", path.error());
    }
    sink.stage(first, "verifying", 92, fmt::format("正在验证 {} --version", first));
    if (auto verified = verify_installed_tools(tools, std::nullopt, {}, {verify_path, options.version_deadline, true});
        !verified)
        return verified;
    sink.stage(first, "completed", 100, fmt::format("{} 已安装并可在终端中使用", name));
    return {};
}

} // namespace quvix::services::tools
