#pragma once
// VS Code and the terminals of a Windows host: the `code.cmd` launchers looked for on PATH and
// in the per-user and machine install folders, VS Code's installer (winget, else Windows
// PowerShell running this program's own installer script), the install run itself, and the
// terminals a client can be opened in (cmd, powershell, pwsh, wt, wsl).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "services/tools/cli_environment.h"

namespace quvix::services::tools {

// "code.cmd" as PATH finds it, then `%LOCALAPPDATA%\Programs\Microsoft VS Code\bin\code.cmd`,
// then `<dir>\Microsoft VS Code\bin\code.cmd` for ProgramFiles, ProgramW6432 and
// ProgramFiles(x86), each once.
std::vector<std::filesystem::path> windows_vscode_candidates(std::string_view path_value);
VsCodeStatus detect_windows_vscode(std::string_view path_value);

// winget (on a test home only one inside it), else the PowerShell Windows offers (its own
// copy, then powershell.exe or pwsh.exe as PATH finds them) as "managed-runtime"; none with
// neither.
std::optional<LocatedInstaller> select_windows_vscode_installer(std::string_view path_value);

// A new folder `<parent>/quvix-vscode-<GUID as 32 hex digits>` only its owner may enter, for
// the installer the script downloads.
std::expected<std::filesystem::path, IoError> make_vscode_staging_folder(const std::filesystem::path& parent);

// The script PowerShell runs for "managed-runtime": the user installer of the architecture
// from `<update_base>/latest/<asset>/stable` into `staging`, run silently only when its
// Authenticode signature is valid; the staging folder removed however it ends. Single quotes
// of the texts are doubled. The text begins with a newline.
std::string vscode_managed_install_script(std::string_view update_base, const std::filesystem::path& staging);

// VS Code as detected, installing it first when it is not there; the installer's failure, or
// "<id> 安装后仍未检测到 code 命令；请完成系统安装提示后重试" when it ran but no launcher answers.
std::expected<VsCodeStatus, std::string> ensure_windows_vscode_installed(std::string_view path_value);

// Elsewhere: the launcher found, else VS Code installed with the first package manager that
// answers (brew cask, snap, apt, dnf, pacman, zypper) and looked for again; without one, the
// text naming the installers a user can run.
std::expected<VsCodeStatus, std::string> ensure_host_vscode_installed(std::string_view path_value,
                                                                      const std::filesystem::path& home);

// `--install-extension <id> --force` for each id in order; the first failure stops the rest.
std::expected<void, std::string>
install_vscode_extensions(const VsCodeStatus& status, const std::vector<std::string>& ids, std::string_view path_value);

// The available ids of "cmd", "powershell", "pwsh", "wt" (found by `where.exe`) and "wsl"
// (`wsl.exe --list --quiet` names a distribution), in that order.
std::vector<std::string> list_windows_terminal_targets(std::string_view path_value);

} // namespace quvix::services::tools
