#pragma once
// Client tools kept inside a WSL distribution, reached through the platform's `wsl.exe` seam:
// the allow-lists of distribution names, shells and shell flags, one environment per action,
// the version check by the user's login shell, and the install, update and uninstall lines
// run as `wsl.exe -d <distro> -- <shell> <flag> <script>` (each its own argument; no shell of
// this side reads them).

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/tool_facts.h"
#include "services/tools/version_probe.h"

namespace quvix::services::tools {

// 1 to 64 characters, each an ASCII letter or digit, "-", "." or "_".
bool is_valid_wsl_distro_name(std::string_view name);
// The text after its last "/" is "bash", "fish", "dash", "zsh" or "sh".
bool is_valid_wsl_shell(std::string_view shell);
// Exactly "-c", "-lc" or "-lic".
bool is_valid_wsl_shell_flag(std::string_view flag);
// "-c" for sh and dash, "-lc" for fish, "-lic" for any other shell (by its last component).
std::string_view default_wsl_shell_flag(std::string_view shell);

// Where each tool of one action lives: none for a native tool, else its distribution.
// Walking in order: a WSL tool after a native one, a native one after a WSL one and a second
// distribution are refused with their texts; else the shared distribution (none: native).
std::expected<std::optional<std::string>, std::string>
check_single_tool_environment(const std::vector<std::optional<std::string>>& distro_of_each_tool);

// The user's shell choice for one tool (`wslShellByTool`).
struct WslShellChoice {
    std::optional<std::string> shell;
    std::optional<std::string> flag;
};

enum class WslToolAction : std::uint8_t { Install, Update, Uninstall };

// The `wsl.exe` arguments of one tool's action: "-d", the distribution, "--", the shell's
// short name, its flag and the script (the registry exported first when given, then the
// tool's POSIX line). Errors: "Invalid WSL distro name: <d>", "Invalid WSL shell: <s>",
// "Invalid WSL shell flag: <f>", "Unsupported tool action target: <id>".
std::expected<std::vector<std::string>, std::string>
wsl_tool_action_args(const clients::ToolFacts& tool, WslToolAction action, std::string_view distro,
                     const WslShellChoice& choice, const std::optional<std::string>& npm_registry);

// The tool's `--version` inside the distribution, run by the first login-shell mode in which
// `command -v` finds it; a tool no mode finds is unavailable. Ended at the deadline.
ToolVersionProbe probe_wsl_tool_version(const clients::ToolFacts& tool, std::string_view distro,
                                        std::chrono::milliseconds deadline = kVersionRunDeadline);

// Runs one action's arguments through the seam; the failure text of a non-zero exit is
// "命令执行失败 (exit code: <n>)" with the last lines the run printed.
std::expected<void, std::string> run_wsl_tool_action(const std::vector<std::string>& args,
                                                     std::chrono::milliseconds deadline);

} // namespace quvix::services::tools
