// The AppIndicator keeps its icon in the panel's process: there is no message window here
// whose clicks could be lost, and none to watch.

#include "platform/tray_messages.h"

#include "platform/platform_error.h"

namespace quvix::platform {

bool tray_has_raw_messages() { return false; }

Result<std::unique_ptr<TrayMessageWatch>> watch_tray_messages(void*, std::uint32_t,
                                                              std::function<TrayRawAnswer(const TrayRawMessage&)>) {
    return std::unexpected(not_supported("watching the tray icon's messages"));
}

bool tray_icon_rect_known(void*, std::uint32_t) { return false; }

std::optional<std::pair<int, int>> pointer_position() { return std::nullopt; }

Result<void> open_popup_menu_at(void*, void*, int, int) {
    return std::unexpected(not_supported("the tray icon's popup menu"));
}

} // namespace quvix::platform
