#pragma once
// Making sure a usable Node.js (18 or later) and npm are there before an npm-based install:
// the best runtime of PATH and the usual folders, else the distribution's installer run with
// its fixed command line, then the machine looked at again.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "services/tools/cli_environment.h"

namespace quvix::services::tools {

// An installer may run this long before it is ended with everything it started.
inline constexpr std::chrono::minutes kSystemInstallerDeadline{30};

// "Homebrew", "Apt", … as the failure texts name the kinds.
std::string_view installer_kind_name(InstallerKind kind);

// The installer's arguments for Node.js and npm; `upgrade` when some node answered already,
// `brew_has_node` when Homebrew lists node.
std::vector<std::string> node_installer_args(InstallerKind kind, bool upgrade, bool brew_has_node);

// Runs an installer program to its end with its output captured; the operating system's words
// alone when it cannot start. One still running at `deadline` is ended with all it started.
std::expected<platform::ProcessOutput, std::string>
run_installer_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      std::string_view path_value, std::chrono::milliseconds deadline = kSystemInstallerDeadline);
// The same for a system installer of a kind; "启动 <id> 失败: <why>" when it cannot start.
std::expected<platform::ProcessOutput, std::string>
run_system_installer(InstallerKind kind, const std::filesystem::path& program, const std::vector<std::string>& args,
                     std::string_view path_value, std::chrono::milliseconds deadline = kSystemInstallerDeadline);

// The installer that may be run for Node.js here: on a test home only one inside it, so a test
// never changes the machine's packages.
std::optional<LocatedInstaller> runnable_node_installer(std::string_view path_value, const std::filesystem::path& home);

// A usable runtime, installing one when there is none; the failure texts of the installer, or
// "需要 Node.js 18+ 和 npm；当前平台没有可用的系统安装器" without one. `before_install` runs
// once no usable runtime is found, before the installer is looked for (never when one is there).
// A Windows host installs Node.js LTS with winget or the official package (windows_node.h), the
// package's mirror first when `npm_registry` is the mirror registry byte for byte, and merges the
// system PATH into this process before it looks again.
std::expected<NodeRuntime, std::string>
ensure_node_runtime(std::string_view path_value, const std::filesystem::path& home,
                    const std::optional<std::string>& npm_registry = std::nullopt,
                    const std::function<void()>& before_install = {}, platform::HostOs host = platform::host_os());

} // namespace quvix::services::tools
