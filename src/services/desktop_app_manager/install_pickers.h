#pragma once
// The folder pickers of the Windows install location and of an existing install to adopt:
// the system's folder dialog with its title and start folder, and what its answer may be.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/dialogs.h"
#include "services/desktop_app_manager/manager_error.h"

namespace quvix::services::desktop_app_manager {

inline constexpr const char* kInstallFolderPickerTitle = "选择 Codex 安装位置";
inline constexpr const char* kExistingInstallPickerTitle = "选择已安装的 Codex 位置";
// The macOS application picker's title; its dialog is only shown where the manager runs on a
// Mac (`mac_pick_existing_install` refuses first on any other host).
inline constexpr const char* kAppBundlePickerTitle = "选择 Codex 应用（Codex.app 或 ChatGPT.app）";

// The dialog's answer as text, bytes that are not UTF-8 replaced: a local path as it is, a file
// URL the path it names on this system (a Windows share for one naming another host); any
// other URL fails with "读取选择的文件夹失败: " and the reason.
ManagerResult<std::string> picked_folder_text(const platform::ChosenFolder& chosen);
// The same for the chosen application bundle; a URL that is no file URL fails with
// "读取选择的应用失败: " and the reason.
ManagerResult<std::string> picked_app_bundle_text(const platform::ChosenFolder& chosen);

// Show the dialog (they block: run them on a blocking worker). None: nothing was picked. A
// system without a dialog answers the platform's not-supported error, which the page reads as
// "type the path instead".
ManagerResult<std::optional<std::string>> pick_install_folder(const std::filesystem::path& start);
ManagerResult<std::optional<std::string>> pick_existing_install_folder(const std::filesystem::path& start);
// The macOS application picker (`kAppBundlePickerTitle`); its answer read as
// `picked_app_bundle_text` reads it.
ManagerResult<std::optional<std::string>> pick_codex_app_bundle(const std::filesystem::path& start);

// Where both start: the install root when it is a folder, else its parent when that is one,
// else the root as configured (the dialog decides what a missing folder means); `fallback` only
// when no root is configured.
std::filesystem::path install_dialog_start_dir(const std::string& install_root, const std::filesystem::path& fallback);

// The install root a folder picked for a new install stands for: the folder itself when it is
// new, empty or a portable Codex folder, else its sub-folder "Codex" (the user picks the parent,
// the install gets a folder of its own); either passes the install-location rules. A folder
// reached through a link is refused first.
ManagerResult<std::string>
install_root_from_picked_folder(const std::string& picked,
                                const std::function<bool(const std::filesystem::path&)>& is_portable_codex_dir);

} // namespace quvix::services::desktop_app_manager
