#include "services/tools/wsl_tools.h"

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "platform/process.h"
#include "platform/wsl.h"
#include "services/tools/lifecycle.h"
#include "services/tools/tool_versions.h"

namespace quvix::services::tools {

namespace {

std::string_view wsl_shell_short_name(std::string_view shell) {
    const auto slash = shell.rfind('/');
    return slash == std::string_view::npos ? shell : shell.substr(slash + 1);
}

// Runs `<id> --version` in the first login-shell mode that finds the tool; 127 when none does.
// The id is an allow-listed catalogue id, so it needs no quoting inside the single quotes.
std::string wsl_version_loop(std::string_view tool_id) {
    return fmt::format("for flag in -lic -lc -c; do if \"${{SHELL:-sh}}\" \"$flag\" 'command -v {0}' >/dev/null "
                       "2>&1; then exec \"${{SHELL:-sh}}\" \"$flag\" '{0} --version'; fi; done; exit 127",
                       tool_id);
}

bool is_plain_tool_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
    return true;
}

} // namespace

bool is_valid_wsl_distro_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_'))
            return false;
    return true;
}

bool is_valid_wsl_shell(std::string_view shell) {
    const auto name = wsl_shell_short_name(shell);
    return name == "bash" || name == "fish" || name == "dash" || name == "zsh" || name == "sh";
}

bool is_valid_wsl_shell_flag(std::string_view flag) { return flag == "-c" || flag == "-lc" || flag == "-lic"; }

std::string_view default_wsl_shell_flag(std::string_view shell) {
    const auto name = wsl_shell_short_name(shell);
    if (name == "sh" || name == "dash") return "-c";
    if (name == "fish") return "-lc";
    return "-lic";
}

std::expected<std::optional<std::string>, std::string>
check_single_tool_environment(const std::vector<std::optional<std::string>>& distro_of_each_tool) {
    std::optional<std::string> kept;
    bool seen_native = false;
    for (const auto& distro : distro_of_each_tool) {
        if (!distro) {
            if (kept)
                return std::unexpected(
                    std::string("不能在同一次操作中混合配置 WSL 工具和 Windows 原生工具，请分开执行"));
            seen_native = true;
            continue;
        }
        if (seen_native)
            return std::unexpected(std::string("不能在同一次操作中混合配置 Windows 原生工具和 WSL 工具，请分开执行"));
        if (kept && *kept != *distro)
            return std::unexpected(std::string("同一次操作只能配置同一个 WSL 发行版，请分开选择不同发行版中的工具"));
        kept = *distro;
    }
    return kept;
}

std::expected<std::vector<std::string>, std::string>
wsl_tool_action_args(const clients::ToolFacts& tool, WslToolAction action, std::string_view distro,
                     const WslShellChoice& choice, const std::optional<std::string>& npm_registry) {
    std::string command;
    if (action == WslToolAction::Uninstall) {
        const auto package = tool.npm_package();
        if (!package) return std::unexpected(fmt::format("Unsupported tool action target: {}", tool.tool_id()));
        command = "npm uninstall -g " + posix_single_quote(*package);
    } else {
        auto line = tool_command_line(tool, action == WslToolAction::Update);
        if (!line || line->line.empty())
            return std::unexpected(fmt::format("Unsupported tool action target: {}", tool.tool_id()));
        command = line->line;
    }
    if (!is_valid_wsl_distro_name(distro)) return std::unexpected(fmt::format("Invalid WSL distro name: {}", distro));
    const std::string shell(wsl_shell_short_name(choice.shell.value_or("sh")));
    if (!is_valid_wsl_shell(shell)) return std::unexpected(fmt::format("Invalid WSL shell: {}", shell));
    std::string flag;
    if (choice.flag) {
        if (!is_valid_wsl_shell_flag(*choice.flag))
            return std::unexpected(fmt::format("Invalid WSL shell flag: {}", *choice.flag));
        flag = *choice.flag;
    } else {
        flag = default_wsl_shell_flag(shell);
    }
    std::string script;
    if (npm_registry && !core::text::trim_white_space(*npm_registry).empty()) {
        const std::string quoted = posix_single_quote(*npm_registry);
        script += shell == "fish" ? "set -gx NPM_CONFIG_REGISTRY " + quoted + "; "
                                  : "export NPM_CONFIG_REGISTRY=" + quoted + "; ";
    }
    script += command;
    return std::vector<std::string>{"-d", std::string(distro), "--", shell, flag, script};
}

ToolVersionProbe probe_wsl_tool_version(const clients::ToolFacts& tool, std::string_view distro,
                                        std::chrono::milliseconds deadline) {
    if (!is_valid_wsl_distro_name(distro))
        return VersionUnavailable{fmt::format("[WSL:{}] invalid distro name", distro)};
    if (!is_plain_tool_id(tool.tool_id()))
        return VersionUnavailable{fmt::format("Unsupported tool: {}", tool.tool_id())};
    auto run =
        platform::run_wsl({"-d", std::string(distro), "--", "sh", "-c", wsl_version_loop(tool.tool_id())}, deadline);
    if (!run)
        return VersionUnavailable{
            fmt::format("[WSL:{}] failed to run {}: {}", distro, tool.tool_id(), error_text(run.error()))};
    if (!run->timed_out && run->exit_code == 127)
        return VersionUnavailable{fmt::format("[WSL:{}] {} not found", distro, tool.tool_id())};
    return interpret_version_run(*run, deadline);
}

std::expected<void, std::string> run_wsl_tool_action(const std::vector<std::string>& args,
                                                     std::chrono::milliseconds deadline) {
    auto run = platform::run_wsl(args, deadline);
    if (!run) return std::unexpected(fmt::format("启动 WSL 脚本失败: {}", error_text(run.error())));
    if (run->timed_out) return std::unexpected(std::string("安装命令超时，已结束"));
    if (run->success()) return {};
    std::string text = fmt::format("命令执行失败 (exit code: {})", run->exit_code.value_or(-1));
    const std::string detail(core::text::trim_white_space(
        platform::decode_process_output(run->stderr_data.empty() ? run->stdout_data : run->stderr_data)));
    if (!detail.empty()) text += "\n" + join_last_lines(detail, 8);
    return std::unexpected(text);
}

} // namespace quvix::services::tools
