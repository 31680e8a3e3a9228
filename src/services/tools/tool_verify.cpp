/*
 * Judges finished child processes and turns them into either a version or a message for the user.
 * Captured output is decoded and trimmed first, then reduced to a failure summary, the system PATH
 * or a version text. On a Windows host the registry PATH is read before each new-terminal run,
 * because that run is started with it. verify_installed_tools drives the rest, taking either the
 * WSL route or the native one and stopping at the first failure. No state is kept between calls.
 */
#include "services/tools/tool_verify.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "platform/windows_shell.h"
#include "services/tools/tool_versions.h"

namespace quvix::services::tools {

namespace {

// Decoding comes before trimming, so white space is judged on text rather than on raw process
// bytes. The result owns its characters and does not depend on the temporary decoded text.
std::string verify_trimmed_output(const std::string& bytes) {
    return std::string(core::text::trim_white_space(platform::decode_process_output(bytes)));
}

// The views point into `text`, which must outlive them. A trailing newline yields a last empty
// line and empty input yields one empty line: "a\n" gives "a" and "". A carriage return stays at
// the end of its line, so callers trim what they show.
std::vector<std::string_view> verify_text_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// Empty for a probe that is neither failed nor unavailable; the callers here ask only after ruling
// out VersionFound.
std::string verify_probe_detail(const ToolVersionProbe& probe) {
    if (const auto* failed = std::get_if<VersionFailed>(&probe)) return failed->detail;
    if (const auto* unavailable = std::get_if<VersionUnavailable>(&probe)) return unavailable->detail;
    return {};
}

constexpr std::string_view kVerifyFileExists = "File exists: ";

} // namespace

// The comma binds tighter than -join in PowerShell, so both values form one array that is then
// joined. Write adds no line end of its own.
const std::string_view kReadSystemPathScript = "$machine=[Environment]::GetEnvironmentVariable('Path','Machine'); "
                                               "$user=[Environment]::GetEnvironmentVariable('Path','User'); "
                                               "[Console]::Out.Write(($machine,$user -join ';'))";

std::optional<std::string> summarize_command_failure(const platform::ProcessOutput& run) {
    if (run.success()) return std::nullopt;
    if (run.timed_out) return std::string("命令执行超时，已结束");
    // -1 stands in for a run that ended without an exit code.
    const int code = run.exit_code.value_or(-1);
    const std::string err = verify_trimmed_output(run.stderr_data);
    const std::string detail = err.empty() ? verify_trimmed_output(run.stdout_data) : err;
    // The lines are views into `detail`, so it must stay alive and unchanged until the hint below
    // is built.
    const auto lines = verify_text_lines(detail);
    std::string summary;
    // The pair is the first line with EEXIST and the first "File exists: " line after it. The
    // second search starts one line further on, so a single line holding both does not count as a
    // pair.
    const auto eexist =
        std::ranges::find_if(lines, [](std::string_view l) { return l.find("EEXIST") != std::string_view::npos; });
    if (eexist != lines.end()) {
        const auto exists = std::find_if(eexist + 1, lines.end(), [](std::string_view l) {
            return l.find(kVerifyFileExists) != std::string_view::npos;
        });
        if (exists != lines.end())
            summary =
                fmt::format("{}\n{}", core::text::trim_white_space(*eexist), core::text::trim_white_space(*exists));
    }
    // Reached without a complete pair, including when EEXIST appears but no later line names the
    // file.
    if (summary.empty()) summary = join_last_lines(detail, 8);
    if (summary.empty()) return fmt::format("命令执行失败 (exit code: {})", code);
    // The search covers every line again, so the hint can also follow a summary made of the last
    // lines. The first non-blank path wins: "npm ERR! File exists: C:\npm\foo.cmd" gives
    // C:\npm\foo.cmd, and the suggested backup name is C:\npm\foo.cmd.bak.
    if (detail.find("EEXIST") != std::string::npos)
        for (const auto line : lines) {
            const auto at = line.find(kVerifyFileExists);
            if (at == std::string_view::npos) continue;
            const auto path = core::text::trim_white_space(line.substr(at + kVerifyFileExists.size()));
            if (path.empty()) continue;
            return fmt::format(
                "{0}\n\nHint: npm could not create the executable because {1} already exists. If it is a "
                "launcher from another installation, back it up or rename it (for example to {1}.bak) "
                "and try again, or update the tool with the installation method that created it. Do "
                "not use npm --force unless you mean to overwrite the existing file.",
                summary, path);
        }
    return summary;
}

std::expected<std::string, std::string> system_path_from_run(const Result<platform::ProcessOutput>& run) {
    if (!run) return std::unexpected(run.error().display());
    if (auto failed = summarize_command_failure(*run))
        return std::unexpected(fmt::format("读取 Windows 系统 PATH 失败: {}", *failed));
    // Trimming first makes output of white space alone count as empty.
    std::string path = verify_trimmed_output(run->stdout_data);
    if (path.empty()) return std::unexpected(std::string("Windows 系统 PATH 为空"));
    return path;
}

std::expected<std::string, std::string> read_system_path(std::chrono::milliseconds deadline) {
    return system_path_from_run(platform::run_powershell_script(kReadSystemPathScript, deadline));
}

std::expected<std::string, std::string> new_terminal_version(std::string_view command,
                                                             const Result<platform::ProcessOutput>& run) {
    // The system's words alone, not the spawner's "failed to start <cmd.exe>" in front of them.
    if (!run) return std::unexpected(fmt::format("启动新终端验证 {} 失败: {}", command, system_text(run.error())));
    const std::string out = verify_trimmed_output(run->stdout_data);
    const std::string err = verify_trimmed_output(run->stderr_data);
    // Exit code 0 is not enough: a command that prints nothing has not shown that it answers.
    if (!run->success() || (out.empty() && err.empty())) {
        // A failure prefers standard error, the reverse of the order used for a version below.
        const std::string& text = err.empty() ? out : err;
        // The time-out is tested before the text, so partial output cannot hide why the run ended.
        if (run->timed_out) return std::unexpected(fmt::format("新终端执行 {} --version 失败: 超时，已结束", command));
        if (!text.empty())
            return std::unexpected(fmt::format("新终端执行 {} --version 失败: {}", command, join_last_lines(text, 4)));
        return std::unexpected(fmt::format("新终端无法执行 {} --version", command));
    }
    // Standard error serves as the source only when standard output is blank, which covers tools
    // that print their version there.
    return extract_version_text(out.empty() ? err : out);
}

std::expected<std::string, std::string> verify_command_in_new_terminal(std::string_view command,
                                                                       std::chrono::milliseconds deadline) {
    // This read uses its own default deadline, not `deadline`, so the whole call may take as long
    // as both together.
    auto path = read_system_path();
    if (!path) return std::unexpected(path.error());
    return new_terminal_version(command, platform::run_version_in_new_terminal(command, *path, deadline));
}

// An empty tool list succeeds without running anything. On Windows, one npm package in the list is
// enough to have node and npm checked, once, before the first tool.
std::expected<void, std::string> verify_installed_tools(const std::vector<const clients::ToolFacts*>& tools,
                                                        const std::optional<std::string>& distro,
                                                        const std::map<std::string, WslShellPreferenceInput>& shells,
                                                        const VerifyOptions& options) {
    // The WSL route returns before the native checks, so `path_value` and `windows_host` have no
    // effect on it.
    if (distro) {
        for (const auto* tool : tools) {
            // Shell preferences are keyed by tool id; a tool without an entry is probed with a
            // default-constructed preference.
            const auto shell = shells.find(std::string(tool->tool_id()));
            const auto probe = probe_tool_version_in_wsl(
                *tool, *distro, shell == shells.end() ? WslShellPreferenceInput{} : shell->second, options.deadline);
            if (!std::holds_alternative<VersionFound>(probe))
                return std::unexpected(
                    fmt::format("WSL 中的 {} 验证失败: {}", tool->tool_display_name(), verify_probe_detail(probe)));
        }
        return {};
    }
    // A new terminal reads PATH from the registry: what it cannot find, the user cannot run.
    if (options.windows_host &&
        std::ranges::any_of(tools, [](const auto* tool) { return tool->npm_package().has_value(); }))
        for (const std::string_view command : {"node", "npm"})
            if (auto found = verify_command_in_new_terminal(command, options.deadline); !found)
                return std::unexpected(found.error());
    // On Windows a tool must pass twice: its id run as a command in a new terminal, then the probe
    // of its candidates. Elsewhere the single probe decides.
    for (const auto* tool : tools) {
        if (options.windows_host)
            if (auto found = verify_command_in_new_terminal(tool->tool_id(), options.deadline); !found)
                return std::unexpected(found.error());
        // A new terminal found the command; any of the tool's installations that answers will do.
        const auto probe = options.windows_host
                               ? probe_tool_version_candidates(*tool, options.path_value, options.deadline)
                               : probe_tool_version(*tool, options.path_value, options.deadline);
        if (!std::holds_alternative<VersionFound>(probe))
            return std::unexpected(
                fmt::format("{} 安装验证失败: {}", tool->tool_display_name(), verify_probe_detail(probe)));
    }
    return {};
}

} // namespace quvix::services::tools
