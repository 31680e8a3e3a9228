#include "services/auto_launch/auto_launch.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/known_folders.h"

namespace quvix::services::auto_launch {
namespace {

std::shared_ptr<spdlog::logger> logger() { return core::log::log_target("quvix_lib::auto_launch"); }

} // namespace

Result<platform::AutostartEntry> build_auto_launch_entry() {
    auto exe = platform::executable_path();
    if (!exe) return AppError::message(fmt::format("无法获取应用路径: {}", system_text(exe.error())));
    // The path's own name as UTF-8 (the narrow form would pass through the code page and lose
    // every non-ASCII name); ill-formed text in it is replaced rather than refused.
    platform::AutostartEntry entry{kEntryName, core::text::path_to_text(*exe), {}};
    if (auto checked = platform::check_autostart_entry(entry); !checked)
        return AppError::message(fmt::format("无法创建开机自启项: {}", checked.error().text()));
    return entry;
}

Result<void> enable_auto_launch() {
    auto entry = TRY(build_auto_launch_entry());
    if (auto r = platform::enable_autostart(entry); !r)
        return AppError::message(fmt::format("启用开机自启失败: {}", r.error().text()));
    logger()->info("已启用开机自启");
    return ok();
}

Result<void> disable_auto_launch() {
    auto entry = TRY(build_auto_launch_entry());
    if (auto r = platform::disable_autostart(entry); !r)
        return AppError::message(fmt::format("禁用开机自启失败: {}", r.error().text()));
    logger()->info("已禁用开机自启");
    return ok();
}

Result<bool> is_auto_launch_enabled() {
    auto entry = TRY(build_auto_launch_entry());
    auto r = platform::autostart_enabled(entry);
    if (!r) return AppError::message(fmt::format("检查开机自启状态失败: {}", r.error().text()));
    return *r;
}

} // namespace quvix::services::auto_launch
