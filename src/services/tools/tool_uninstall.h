#pragma once
// Removing a client tool: a preview listing each installation with the exact plan that would
// remove it (or why it cannot be removed here), and the uninstall of one confirmed plan. The
// confirmed plan is never executed itself: the plan is derived again from the disk, and any
// difference refuses before anything runs. A plan removes what a package manager or the tool
// owns, or, for a standalone install, only the files it lists (a link itself, never a folder).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/tool_facts.h"
#include "core/codec/json.h"
#include "core/error.h"
#include "platform/host_platform.h"
#include "services/tools/lifecycle.h"
#include "services/tools/tool_installations.h"

namespace quvix::services::tools {

struct ToolUninstallPlan {
    std::string tool;
    std::string path;
    std::string real_path;
    std::string command; // a shell line; for a native plan the display of the deletion
    bool native = false; // the files are deleted by this program
    std::optional<std::string> wsl_distro;
};

// The confirmed plan still describes the installation when all six fields agree: the texts
// exactly (case counts), the flag, and the distribution both absent or the same text.
bool uninstall_plans_equal(const ToolUninstallPlan& a, const ToolUninstallPlan& b);

// The plan and, for a native plan, the files it deletes in order (never sent to the page).
struct HostUninstall {
    ToolUninstallPlan plan;
    std::vector<std::filesystem::path> targets;
};

struct ToolUninstallPreview {
    ToolInstallation installation;
    std::optional<ToolUninstallPlan> plan;
    std::optional<std::string> unavailable_reason;
    bool reinstalled_by_updater = false;
};

// The plan as the page is shown it and sends it back to confirm an uninstall.
const core::codec::RecordCodec<ToolUninstallPlan>& tool_uninstall_plan_codec();
Json uninstall_plan_json(const ToolUninstallPlan& plan);
Json uninstall_preview_json(const ToolUninstallPreview& entry);

// The tool's own standalone install: a program (not a script) under no node_modules, where
// the tool's installer puts it.
bool is_standalone_install(const clients::ToolFacts& tool, const ToolInstallation& install);

// "Cannot automatically uninstall <name> at <path>. Use the original installer or package
// manager to uninstall it."
std::string uninstall_unavailable_reason(const clients::ToolFacts& tool, const ToolInstallation& install);

// The brew removal of an installation whose real path (forward slashes) lies in a Homebrew
// prefix: none when it holds no Homebrew marker; the reason when the package is not one the
// tool's vendor publishes or the prefix holds no brew.
struct HomebrewRemoval {
    std::string brew;
    std::string_view flag; // "--cask" or "--formula"
    std::string package;
};
std::optional<std::expected<HomebrewRemoval, std::string>> homebrew_removal(const clients::ToolFacts& tool,
                                                                            std::string_view real_text);

// The npm package folder `<node_modules>/<package>` (canonical) when it is the tool's package
// and the installation is its own: the real path inside it, or a launcher script naming it.
// None for a tool outside npm and for any other layout.
std::optional<std::filesystem::path> owning_npm_package_dir(const clients::ToolFacts& tool,
                                                            const ToolInstallation& install,
                                                            const std::filesystem::path& node_modules);

// What a standalone install's plan deletes, in order, each once: the installation, the links to
// it in the tool's search folders, its real path, and the installer's own further files.
std::vector<std::filesystem::path>
native_uninstall_targets(const clients::ToolFacts& tool, const ToolInstallation& install, std::string_view path_value);

// What "Cannot remove <target>: <text>" says of a failed deletion: the system's error text.
std::string removal_error_text(const AppError& error);

// Deletes a standalone install's targets in order, once its launcher still leads to the real
// path it was planned with: a missing target is skipped, a folder refuses, a link goes itself.
// The first failure ends it.
std::expected<void, std::string> remove_native_targets(const ToolInstallation& install,
                                                       const std::vector<std::filesystem::path>& targets);

// How one installation is removed, or the reason it is left to the user, in the host's flavour
// (`cmd.exe` lines on Windows, see windows_uninstall.h). `path_value` is where npm is looked
// for when none lies beside the launcher.
std::expected<HostUninstall, std::string> plan_host_uninstall(const clients::ToolFacts& tool,
                                                              const ToolInstallation& install,
                                                              std::string_view path_value,
                                                              platform::HostOs host = platform::host_os());

// One entry per installation, in installation order.
std::expected<std::vector<ToolUninstallPreview>, std::string>
preview_tool_uninstall(const clients::ToolFacts& tool, std::string_view path_value,
                       platform::HostOs host = platform::host_os());

// Removes the installation of the confirmed plan once the disk still gives the same plan,
// then checks it is gone. Output of a removing command reaches the sink as lines; on a Windows
// host (`options.host`) the command runs as the "tool_uninstall" batch.
std::expected<void, std::string> uninstall_tool(const clients::ToolFacts& tool, const ToolUninstallPlan& confirmed,
                                                const ToolLifecycleReporter& sink, const LifecycleOptions& options);

} // namespace quvix::services::tools
