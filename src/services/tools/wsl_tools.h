#pragma once
// Client tools kept inside a WSL distribution, reached through the platform's `wsl.exe` seam:
// the allow-lists of distribution names, shells and shell flags, one environment per action,
// the version check by the user's login shell, and the install, update and uninstall lines
// run as `wsl.exe -d <distro> -- <shell> <flag> <script>` (each its own argument; no shell of
// this side reads them).

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/tool_facts.h"
#include "platform/host_platform.h"
#include "services/tools/lifecycle.h"
#include "services/tools/update_source.h"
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

// The distribution a WSL share path names: the server "wsl$" or "wsl.localhost" (any case)
// of a plain (\\server\share) or verbatim (\\?\UNC\server\share) UNC path, its share as
// written. None for any other path and for an empty share. On a Windows host a forward slash
// in the prefix counts as a backslash (//wsl$/Ubuntu is the same share there).
std::optional<std::string> wsl_share_distro(std::string_view path, platform::HostOs host = platform::host_os());
// The Linux path a WSL share path stands for inside its distribution ("/home/u/proj"); none
// for any other path, for the bare share and for a path holding a "." or ".." component.
std::optional<std::string> wsl_unc_to_linux_path(std::string_view path, platform::HostOs host = platform::host_os());
// The distribution holding the tool: the one its configuration-directory setting lies in;
// none for a tool on this machine (no setting, unset, or a path outside WSL).
std::optional<std::string> tool_config_wsl_distro(const clients::ToolFacts& tool);

// Whether the tool of that id lives in a WSL distribution; false for an unknown id.
bool is_tool_in_wsl(std::string_view tool_id);

// Where a tool runs: "wsl" with its distribution, else this machine's own environment
// ("windows" on Windows) without one.
struct ToolEnvironment {
    std::string env_type;
    std::optional<std::string> wsl_distro;
};
ToolEnvironment tool_environment(const clients::ToolFacts& tool);

// The arguments of `wsl.exe` running one Linux program directly: "-d", the distribution,
// "--exec", then `args` (no shell of WSL's own reads them). Refuses an invalid name with
// "Invalid WSL distro name: <d>".
std::expected<std::vector<std::string>, std::string> wsl_exec_command(std::string_view distro,
                                                                      const std::vector<std::string>& args);

// Where each tool of one action lives: none for a native tool, else its distribution.
// Walking in order: a WSL tool after a native one, a native one after a WSL one and a second
// distribution are refused with their texts; else the shared distribution (none: native).
std::expected<std::optional<std::string>, std::string>
check_single_tool_environment(const std::vector<std::optional<std::string>>& distro_of_each_tool);
// The same walk over the selected tools (supported ids), each placed by `tool_config_wsl_distro`.
std::expected<std::optional<std::string>, std::string>
check_tool_target_consistency(const std::vector<std::string>& tool_ids);

// The user's shell choice for one tool (`wslShellByTool`).
struct WslShellPreferenceInput {
    std::optional<std::string> shell;
    std::optional<std::string> flag;
};

enum class WslToolAction : std::uint8_t { Install, Update, Uninstall };

// The `wsl.exe` arguments of one tool's action: "-d", the distribution, "--", the shell's
// short name, its flag and the script (Node.js's folder put in front of PATH when given, the
// registry exported, then the proxy under its four names when not blank, then the tool's POSIX
// line). Errors: "Invalid WSL distro name: <d>", "Invalid WSL shell: <s>", "Invalid WSL shell
// flag: <f>", "Unsupported tool action target: <id>".
std::expected<std::vector<std::string>, std::string>
wsl_tool_action_args(const clients::ToolFacts& tool, WslToolAction action, std::string_view distro,
                     const WslShellPreferenceInput& choice, const std::optional<std::string>& npm_registry,
                     const std::optional<std::string>& node_dir = std::nullopt,
                     const std::optional<std::string>& proxy = std::nullopt);

// The marker echoed before a tool's version inside WSL, so that login-shell banners are cut off.
inline constexpr std::string_view kWslVersionMarker = "__TANDRO_VERSION__";

// A `sh` script trying the user's login shell (`"${SHELL:-sh}"`) with the given flag, or with
// -lic, -lc and -c in turn (the error output of all but the last discarded), on `command_line`
// in single quotes (inserted unchanged: callers pass allow-listed words only).
std::string build_shell_fallback_script(std::string_view command_line, const std::optional<std::string>& flag);

// The tool's `--version` inside the distribution as the user's chosen login shell runs it:
// the shell's short name with its flag (or the shell's default flag), else `sh -c` with the
// fallback script. Refusals: "[WSL:<d>] invalid distro name", "[WSL:<d>] invalid shell: <s>",
// "[WSL:<d>] invalid shell flag: <f>". Ended at the deadline (Failed with the time-out).
ToolVersionProbe probe_tool_version_in_wsl(const clients::ToolFacts& tool, std::string_view distro,
                                           const WslShellPreferenceInput& choice,
                                           std::chrono::milliseconds deadline = kVersionRunDeadline);

// The tool's version where it lives: inside the distribution, by the user's shell choice, when
// one is given; else this machine's copy on `path_value`, then its other candidate folders.
ToolVersionProbe probe_tool_version(const clients::ToolFacts& tool, const std::optional<std::string>& distro,
                                    const WslShellPreferenceInput& choice, std::string_view path_value,
                                    std::chrono::milliseconds deadline = kVersionRunDeadline);

// Whether the source an update downloads from answers inside the distribution: `curl` run
// there directly by `env` (no shell of WSL's reads the address), with the proxy under its four
// names when given, 20 s in all. A start failure, a time-out or a non-zero exit is the network
// failure with reason "wsl"; an answer is validated as on this machine.
std::expected<void, std::string> check_update_source_in_wsl(const clients::ToolFacts& tool,
                                                            const UpdateSourceTarget& target, std::string_view distro,
                                                            const std::optional<std::string>& proxy = std::nullopt);

// Runs one action's arguments through the seam, each output line handed to the sink (when
// given) while the run goes on; the failure text of a non-zero exit is
// "命令执行失败 (exit code: <n>)" with the last lines the run printed.
std::expected<void, std::string> run_wsl_tool_action(const std::vector<std::string>& args,
                                                     std::chrono::milliseconds deadline,
                                                     const ToolLifecycleReporter* sink = nullptr);

// The install-or-update body for tools inside one distribution, through the same stages and
// percents as on this machine: Node.js 18+ and npm made usable there first when a tool is an
// npm package, an update's download source checked from inside, each tool's line run by its
// shell, the installer proxy (when given) exported in each line and set for the source check, an
// update then promoting a newer native build over this machine's own launcher (as after a run
// here; nothing to do unless the tool is also installed here by its native installer), then each
// tool verified by its own login shell; the first failure's text.
std::expected<void, std::string>
install_or_update_wsl_tools(const std::vector<const clients::ToolFacts*>& tools, bool update, std::string_view distro,
                            const std::map<std::string, WslShellPreferenceInput>& shells,
                            const std::optional<std::string>& npm_registry, const ToolLifecycleReporter& sink,
                            std::chrono::milliseconds deadline, const std::optional<std::string>& proxy = std::nullopt);

} // namespace quvix::services::tools
