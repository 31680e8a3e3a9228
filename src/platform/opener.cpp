#include "platform/opener.h"

#include "core/text/unicode.h"
#include <mutex>
#include <string>

namespace quvix::platform {

detail::OpenerHookCell& detail::opener_hook() {
    static OpenerHookCell cell;
    return cell;
}

namespace {
detail::OpenerHook current_hook() {
    auto& cell = detail::opener_hook();
    std::lock_guard lock(cell.mutex);
    return cell.hook;
}
} // namespace

Result<void> open_path(const std::filesystem::path& path) {
    if (auto hook = current_hook()) return hook("open", path);
    return detail::os_open_path(path);
}

Result<void> reveal_path(const std::filesystem::path& path) {
    if (auto hook = current_hook()) return hook("reveal", path);
    return detail::os_reveal_path(path);
}

Result<void> open_url(std::string_view url) {
    // Only web, mail and phone addresses: anything else (a leading "-", a file, another scheme)
    // could make the desktop's opener do something other than show a page, a new mail or a call.
    if (!url.starts_with("http://") && !url.starts_with("https://") && !url.starts_with("mailto:") &&
        !url.starts_with("tel:"))
        return AppError::invalid_input("not a web address: " + std::string(url));
    if (auto hook = current_hook()) return hook("open_url", core::text::path_from_text(std::string(url)));
    return detail::os_open_path(core::text::path_from_text(std::string(url)));
}

} // namespace quvix::platform
