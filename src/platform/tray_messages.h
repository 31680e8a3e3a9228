#pragma once
// The raw messages of the tray icon's hidden message window. Some Windows shells cannot
// report where the icon is, and then the tray library drops its clicks; the tray's click
// fallback watches these messages to act on them itself. Linux has no such window (the
// AppIndicator reports menu activations and its middle click only), so there every call
// answers "not supported" or nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/result.h"

namespace quvix::platform {

// Whether the tray icon has a message window whose clicks can be lost (Windows).
bool tray_has_raw_messages();

struct TrayRawMessage {
    std::uint32_t message = 0;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
};

// What a watcher does with a message: hand it on to the window's own procedure, or answer 0
// without passing it on.
enum class TrayRawAnswer : std::uint8_t { PassOn, AnswerZero };

// A watch installed in front of a window's procedure; removed again when destroyed, which
// must happen on the thread that installed it.
class TrayMessageWatch {
  public:
    virtual ~TrayMessageWatch() = default;
};

// Installs `on_message` in front of the procedure of `window` (a native window handle)
// under `watch_id`. Runs on the window's thread, as does every call of `on_message`, which
// must not block.
Result<std::unique_ptr<TrayMessageWatch>>
watch_tray_messages(void* window, std::uint32_t watch_id,
                    std::function<TrayRawAnswer(const TrayRawMessage&)> on_message);

// Whether the shell reports the rectangle of the icon `icon_id` that `window` owns.
bool tray_icon_rect_known(void* window, std::uint32_t icon_id);

// The pointer's position on the screen in physical pixels; none where it cannot be read.
std::optional<std::pair<int, int>> pointer_position();

// Brings `owner` to the foreground and opens the popup `menu` with its bottom edge at (x, y).
Result<void> open_popup_menu_at(void* owner, void* menu, int x, int y);

} // namespace quvix::platform
