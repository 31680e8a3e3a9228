#pragma once
// Node.js LTS for a Windows host run that finds no usable npm: winget's LTS package when winget
// is there, else (and after winget failed) the official MSI of the distribution site or its
// mirror, kept only when its SHA-256 matches the same source's checksum list, saved in a fresh
// owner-only folder and run by msiexec through Windows PowerShell, elevated and silent.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/powershell.h"
#include "services/tools/cli_environment.h"

namespace quvix::services::tools {

// winget's eight arguments for Node.js LTS; "upgrade" when some node answered already.
std::vector<std::string> winget_node_args(bool upgrade);
// Why a finished winget run of `action` did not install Node.js: the last eight lines of its
// error output (else of its standard output), else its exit code; one ended at its deadline
// says so.
std::string winget_node_failure(std::string_view action, const platform::ProcessOutput& run);

// The one-line script that runs the package with msiexec elevated and waits for it: exit codes
// 0, 1641 and 3010 succeed, any other throws. The path goes in as text (a byte of a name that is
// not UTF-8 replaced), its single quotes doubled.
std::string node_msi_install_script(const std::filesystem::path& package);

// The distribution site then the mirror (the mirror first when `prefer_mirror`); the first
// verified package is run through `powershell`. The last source's error when none verified.
std::expected<void, std::string> install_node_lts_official_package(const platform::PowerShellRunner& powershell,
                                                                   bool prefer_mirror);

// The installer that ran (its id, "winget" or "official-package") and its error, if any: what
// is there afterwards decides, so an error does not end the run by itself.
struct WindowsNodeInstall {
    std::string kind_id;
    std::optional<std::string> error;
};

// winget as a Windows run finds it: on `path_value`, and on a test home only one inside it, so a
// test never runs (or reports) the machine's own.
std::optional<LocatedInstaller> locate_windows_winget(std::string_view path_value);

// The installer a Windows run takes for Node.js: winget, else Windows PowerShell running the
// official package; none with neither. The environment status reports the same choice.
std::optional<LocatedInstaller> select_windows_node_installer(std::string_view path_value);

// Step "installing-node" of the Windows run: winget when it is found on `path_value` (on a test
// home only one inside it), falling back to the official package; else the official package.
// "需要 Node.js 18+ 和 npm；当前平台没有可用的系统安装器" with neither.
std::expected<WindowsNodeInstall, std::string> install_windows_node_lts(bool upgrade, std::string_view path_value,
                                                                        bool prefer_mirror);

// The best Node.js of a Windows host: node.exe and npm.cmd as this process's PATH finds them,
// then each Node.js install folder and search folder of the tools (`path_value` being the merged
// PATH they search) that holds a node; a folder's pair
// replaces the best only when it scores higher (ready node 4, npm 2, any node 1), so PATH wins
// ties. A folder's pair gets its `node_dir`.
NodeRuntime locate_windows_node_runtime(std::string_view path_value);

// The names a Node.js folder (and PATH) is probed by, in order: node.exe and npm.cmd on Windows.
struct WindowsNodeProbeNames {
    std::span<const std::string_view> node;
    std::span<const std::string_view> npm;
};
WindowsNodeProbeNames windows_node_probe_names(platform::HostOs host);

} // namespace quvix::services::tools
