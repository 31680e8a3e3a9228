#include "services/desktop_app_manager/install_pickers.h"

#include "core/text/file_url.h"
#include "core/text/unicode.h"
#include "platform/host_platform.h"
#include "services/desktop_app_manager/install_location.h"
#include "services/desktop_app_manager/manager_store.h"

namespace quvix::services::desktop_app_manager {
namespace {

bool is_folder(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// The path a URL from the dialog names on this system, read as a URL parser reads it: escapes
// decoded and dot segments resolved; on Windows a drive path joined with "\" and a share named
// by its host as "\\host\share\..."; any other URL names none.
std::expected<std::string, std::string_view> local_path_of_url(std::string_view url) {
    const auto parts = core::text::url_path_parts(url);
    if (!parts || !parts->file) return std::unexpected("not a file URL");
    const bool this_machine = parts->host.empty() || parts->host == "localhost";
    auto path = this_machine ? platform::local_path_of_url_segments(parts->segments)
                             : platform::share_path_of_url_segments(parts->host, parts->segments);
    if (!path) return std::unexpected(this_machine ? "the URL names no local path" : "the URL names another host");
    // A NUL would end the path early wherever the system reads it.
    if (path->find('\0') != std::string::npos) return std::unexpected("the path holds a NUL character");
    return std::move(*path);
}

// A local name need not be UTF-8 (Linux keeps raw bytes, and a URL's escapes may spell any):
// the answer and the checks take it as text, its odd bytes replaced, as Windows' own
// wide-to-UTF-8 conversion replaces an unpaired surrogate.
ManagerResult<std::string> picked_text(const platform::ChosenFolder& chosen, std::string_view failure) {
    if (!chosen.is_url) return core::text::to_valid_utf8(chosen.location);
    auto path = local_path_of_url(chosen.location);
    if (!path) return std::unexpected(ManagerError::internal(std::string(failure) + std::string(path.error())));
    return core::text::to_valid_utf8(*path);
}

} // namespace

ManagerResult<std::string> picked_folder_text(const platform::ChosenFolder& chosen) {
    return picked_text(chosen, "读取选择的文件夹失败: ");
}

ManagerResult<std::string> picked_app_bundle_text(const platform::ChosenFolder& chosen) {
    return picked_text(chosen, "读取选择的应用失败: ");
}

namespace {

// A dialog's answer as the commands give it: nothing when cancelled, else the chosen place as text.
ManagerResult<std::optional<std::string>>
answer_of(const Result<std::optional<platform::ChosenFolder>>& chosen,
          ManagerResult<std::string> (*as_text)(const platform::ChosenFolder&)) {
    if (!chosen) return std::unexpected(ManagerError::internal(chosen.error().display()));
    if (!*chosen) return std::optional<std::string>();
    auto text = as_text(**chosen);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

} // namespace

ManagerResult<std::optional<std::string>> pick_install_folder(const std::filesystem::path& start) {
    return answer_of(platform::pick_folder(start, kInstallFolderPickerTitle), picked_folder_text);
}

ManagerResult<std::optional<std::string>> pick_existing_install_folder(const std::filesystem::path& start) {
    return answer_of(platform::pick_folder(start, kExistingInstallPickerTitle), picked_folder_text);
}

ManagerResult<std::optional<std::string>> pick_codex_app_bundle(const std::filesystem::path& start) {
    return answer_of(platform::pick_app_bundle(start, kAppBundlePickerTitle), picked_app_bundle_text);
}

std::filesystem::path install_dialog_start_dir(const std::string& install_root, const std::filesystem::path& fallback) {
    if (install_root.empty()) return fallback;
    const std::filesystem::path root(core::text::path_from_text(install_root));
    if (is_folder(root)) return root;
    if (root.has_parent_path() && is_folder(root.parent_path())) return root.parent_path();
    return root;
}

ManagerResult<std::string>
install_root_from_picked_folder(const std::string& picked,
                                const std::function<bool(const std::filesystem::path&)>& is_portable_codex_dir) {
    const std::string trimmed(core::text::trim_white_space(picked));
    const std::filesystem::path path(core::text::path_from_text(trimmed));
    // An empty or relative text gets the rules' own words.
    if (trimmed.empty() || !path.is_absolute()) return validate_install_root(trimmed, is_portable_codex_dir);
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    const bool exists = !ec && st.type() != std::filesystem::file_type::not_found;
    if (exists && st.type() != std::filesystem::file_type::directory)
        return std::unexpected(ManagerError::internal("安装位置必须是文件夹"));
    // A link could point the install (and a later uninstall) at a tree the user never picked.
    if (!path_free_of_links(path)) return std::unexpected(ManagerError::internal("安装位置不能是符号链接或目录联接"));
    if (ec || !exists || is_disk_root(path) || is_protected_location(path))
        return validate_install_root(trimmed, is_portable_codex_dir);
    auto empty = inspect_directory_emptiness(path);
    if (!empty) return std::unexpected(empty.error());
    if (*empty || (is_portable_codex_dir && is_portable_codex_dir(path)))
        return validate_install_root(trimmed, is_portable_codex_dir);
    return validate_install_root(core::text::path_to_utf8(path / "Codex"), is_portable_codex_dir);
}

} // namespace quvix::services::desktop_app_manager
