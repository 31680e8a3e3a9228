#pragma once
// The last step of an install or update run: every tool must answer `--version` the way the
// user will run it. Inside WSL that is the user's chosen login shell; on Windows a new
// terminal, which reads PATH from the registry rather than from this program's environment;
// on a POSIX host the PATH the run was given. Every run here has a deadline: a tool or a
// PowerShell that never answers is ended with its tree and reported with the time-out.

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/tool_facts.h"
#include "platform/host_platform.h"
#include "platform/process.h"
#include "services/tools/version_probe.h"
#include "services/tools/wsl_tools.h"

namespace quvix::services::tools {

// A PowerShell run may take this long before its tree is ended.
inline constexpr std::chrono::seconds kPowerShellScriptDeadline{60};

// The failure text of a finished child: none for exit code 0; else the last 8 lines of its
// standard error (or output), the EEXIST pair of npm with its hint naming the file in the
// way, or "命令执行失败 (exit code: <n>)" when it printed nothing.
std::optional<std::string> summarize_command_failure(const platform::ProcessOutput& run);

// The script that prints the machine `Path` and then the user `Path` joined with ";".
extern const std::string_view kReadSystemPathScript;

// The registry PATH from a run of that script: the start error as it is, a failed run
// "读取 Windows 系统 PATH 失败: <summary>", nothing printed "Windows 系统 PATH 为空".
std::expected<std::string, std::string> system_path_from_run(const Result<platform::ProcessOutput>& run);
// The machine and user `Path` of the registry, as a new terminal starts with them.
std::expected<std::string, std::string>
read_system_path(std::chrono::milliseconds deadline = kPowerShellScriptDeadline);

// The version a new terminal's `<command> --version` printed: "启动新终端验证 <c> 失败: <e>"
// when it could not start, "新终端执行 <c> --version 失败: <last 4 lines>" or
// "新终端无法执行 <c> --version" when it failed or printed nothing.
std::expected<std::string, std::string> new_terminal_version(std::string_view command,
                                                             const Result<platform::ProcessOutput>& run);
std::expected<std::string, std::string>
verify_command_in_new_terminal(std::string_view command, std::chrono::milliseconds deadline = kVersionRunDeadline);

struct VerifyOptions {
    std::string path_value; // a POSIX host's PATH, and the candidates' PATH on Windows
    std::chrono::milliseconds deadline = kVersionRunDeadline;
    // Natively on Windows each command must also answer in a new terminal.
    bool windows_host = platform::host_os() == platform::HostOs::Windows;
};

// Each tool in order, the first failure ending it: inside the distribution "WSL 中的 <name>
// 验证失败: <detail>"; natively node and npm first when a tool is an npm package (Windows), then
// "<name> 安装验证失败: <detail>".
std::expected<void, std::string> verify_installed_tools(const std::vector<const clients::ToolFacts*>& tools,
                                                        const std::optional<std::string>& distro,
                                                        const std::map<std::string, WslShellPreferenceInput>& shells,
                                                        const VerifyOptions& options);

} // namespace quvix::services::tools
