#include "services/client_folders.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "clients/registry.h"
#include "config/paths.h"
#include "core/text/file_url.h"
#include "core/text/unicode.h"
#include "core/winpath/winpath.h"
#include "platform/opener.h"

namespace quvix::services {

namespace fs = std::filesystem;

namespace {

// Any kind of entry counts; a link counts when its target can be reached.
bool metadata_readable(const fs::path& path) {
    std::error_code ec;
    (void)fs::status(path, ec);
    return !ec;
}

Result<void> create_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return AppError::message(fmt::format("创建目录失败: {}", IoError::from_error_code(ec).text()));
    return ok();
}

AppError opener_failed(const AppError& error) {
    return AppError::message(fmt::format("打开文件夹失败: {}", error.display()));
}

// A file URL of this machine as a path: "file:///…" or "file://localhost/…", with its
// escapes decoded; a Windows drive path keeps its drive ("file:///C:/x" → "C:/x").
Result<std::string> file_url_to_path(std::string_view url) {
    auto path = core::text::file_url_path(url);
    if (!path) return AppError::message(fmt::format("解析选择的目录失败: {}", path.error()));
    // "/C:/x" is a drive path on Windows.
    if (core::text::has_drive_after_slash(*path)) path->erase(0, 1);
    return std::move(*path);
}

} // namespace

Result<fs::path> app_config_dir(AppType app) { return clients::client_module(app).config_dir(); }

Result<clients::FolderStatus> app_config_status(AppType app) { return clients::client_module(app).config_status(); }

Result<void> open_folder_creating(const fs::path& folder) {
    if (!metadata_readable(folder)) TRY_VOID(create_folder(folder));
    if (auto opened = platform::open_path(folder); !opened) return opener_failed(opened.error());
    return ok();
}

Result<void> reveal_log_file(const fs::path& log_dir, const std::string& file_name) {
    fs::path item = log_dir / core::text::path_from_text(file_name);
    if (!metadata_readable(item)) {
        TRY_VOID(create_folder(log_dir));
        item = log_dir;
    }
    if (auto shown = platform::reveal_path(item); !shown) return opener_failed(shown.error());
    return ok();
}

std::optional<fs::path> picker_start(const std::optional<std::string>& default_path) {
    if (!default_path) return std::nullopt;
    std::string_view text = *default_path;
    // Unicode white space, as the page may send a pasted path with a no-break space.
    std::string trimmed(core::text::trim_white_space(text));
    if (trimmed.empty()) return std::nullopt;
    return core::text::path_from_text(trimmed);
}

Result<std::string> chosen_folder_text(const platform::ChosenFolder& chosen) {
    if (chosen.is_url) return file_url_to_path(chosen.location);
    return core::winpath::simplify_verbatim_disk_path(chosen.location);
}

} // namespace quvix::services
