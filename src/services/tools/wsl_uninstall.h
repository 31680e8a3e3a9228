#pragma once
// Removing a client tool that lives inside a WSL distribution. Which installation the user's
// login shell runs is asked inside the distribution (its entry on PATH and the file it
// resolves to); only an npm installation whose entry is its prefix's own launcher, or Hermes
// through its own uninstaller, is removed, by a script that first checks the shell still
// resolves the tool to the same two paths and afterwards that the entry is gone.

#include <array>
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "clients/tool_facts.h"
#include "services/tools/lifecycle.h"
#include "services/tools/tool_uninstall.h"
#include "services/tools/wsl_tools.h"

namespace quvix::services::tools {

// The inspection may take this long before `wsl.exe` is ended.
inline constexpr std::chrono::seconds kWslInspectDeadline{10};

// The plan and the `wsl.exe` arguments that carry it out.
struct WslUninstall {
    ToolUninstallPlan plan;
    std::vector<std::string> call;
};

// The removing command for the installation at `entry` resolving to `real`, or the reason it is
// left to the user.
std::expected<std::string, std::string> wsl_uninstall_command(const clients::ToolFacts& tool, std::string_view entry,
                                                              std::string_view real);

// The flag after "__TANDRO_SHELL_FLAG__ " in a probe's output, when it is one of the three.
std::optional<std::string> parse_shell_flag_marker(std::string_view output);

// The entry and the real path after "__TANDRO_UNINSTALL__" in an inspection's output (exactly
// two absolute paths), or why the installation cannot be identified.
std::expected<std::array<std::string, 2>, std::string> read_wsl_inspection(std::string_view output);

// The installation the distribution's login shell runs: its entry on the search path, the file
// it resolves to, and the shell and flag that found it.
struct WslInstallation {
    std::string entry;
    std::string real;
    std::string flag;
    std::optional<std::string> shell;
};
std::expected<WslInstallation, std::string> inspect_wsl_installation(const clients::ToolFacts& tool,
                                                                     std::string_view distro,
                                                                     const WslShellPreferenceInput& choice);

// Asks the distribution which installation its login shell runs and plans its removal.
std::expected<WslUninstall, std::string> plan_wsl_uninstall(const clients::ToolFacts& tool, std::string_view distro,
                                                            const WslShellPreferenceInput& choice);

// The preview of a WSL tool: its one installation, planned.
std::expected<ToolUninstallPreview, std::string>
preview_wsl_uninstall(const clients::ToolFacts& tool, std::string_view distro, const WslShellPreferenceInput& choice);

// Every installation of the tool with its plan or the reason it has none: the one its WSL
// distribution runs when the tool lives there (by the user's shell choice), else those this
// machine finds on `path_value`.
std::expected<std::vector<ToolUninstallPreview>, std::string>
list_tool_uninstall_candidates(const clients::ToolFacts& tool, const WslShellPreferenceInput& choice,
                               std::string_view path_value);

// Plans again, refuses any difference from the confirmed plan, then runs the fresh call; its
// output reaches the sink as lines.
std::expected<void, std::string> uninstall_wsl_tool(const clients::ToolFacts& tool, std::string_view distro,
                                                    const WslShellPreferenceInput& choice,
                                                    const ToolUninstallPlan& confirmed,
                                                    const ToolLifecycleReporter& sink,
                                                    std::chrono::milliseconds deadline);

} // namespace quvix::services::tools
