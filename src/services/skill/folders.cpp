#include "services/skill/folders.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "platform/fs.h"
#include "platform/opener.h"
#include "services/skill/agents_lock.h"
#include "services/skill/dirs.h"
#include "services/skill/store.h"

namespace quvix::services::skill {

namespace {

namespace fs = std::filesystem;

// One plain folder name: no separators, no leading dot (which also refuses "." and ".."), no
// white space around it. Anything else could reach outside the store.
bool folder_name_is_plain(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    if (name.find_first_of("/\\") != std::string_view::npos) return false;
    return core::text::trim_white_space(name).size() == name.size();
}

Result<void> folder_open(const fs::path& path) {
    if (auto opened = platform::open_path(path); !opened)
        return AppError::message(fmt::format("打开文件夹失败: {}", opened.error().display()));
    return {};
}

} // namespace

Result<fs::path> resolve_skill_store_path(std::string_view directory) {
    // The folder-name rule of every skill as well: a drive prefix ("C:") would replace the
    // store root on Windows, and a control character breaks the message that shows it.
    if (!folder_name_is_plain(directory) || !validate_skill_dir_name(directory))
        return AppError::message(fmt::format("Invalid skill directory (possible path traversal): {}", directory));
    return TRY(skills_store_root()) / core::text::path_from_text(directory);
}

Result<void> open_skill_dir(std::string_view directory) {
    const fs::path dir = TRY(resolve_skill_store_path(directory));
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return AppError::message(fmt::format("目录不存在: {}", path_display(core::text::path_to_utf8(dir))));
    return folder_open(dir);
}

Result<void> open_app_skills_dir() {
    const fs::path dir = app_skills_store_dir();
    std::error_code ec;
    if (!fs::exists(platform::entry_status(dir, ec))) {
        fs::create_directories(dir, ec);
        if (ec) return AppError::message(fmt::format("创建目录失败: {}", ec.message()));
    }
    return folder_open(dir);
}

} // namespace quvix::services::skill
