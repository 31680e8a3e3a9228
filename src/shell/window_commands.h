#pragma once
// The window commands a page calls for its own window (`plugin:window|<name>`): the title
// bar's close, minimise, maximise/restore and drag, the native frame on or off, and the
// window's state (maximised, visible, minimised, focused, resizable, full-screen, its scale).
// The main window may call them all; every other window only reads the state. They reach the native window through a
// slot that is empty while there is none (headless, or a page opened in a browser), and then answer an error the page
// can show.

#include <functional>
#include <mutex>

#include "app/dispatch.h"
#include "app/events.h"
#include "platform/native_window.h"

namespace quvix::shell {

// Detaching waits for a command that is just handing its work to the window's event loop,
// so no command touches a host that is being destroyed; work that loop never runs any more
// is answered by the commands' own time limit.
class WindowControlSlot {
  public:
    void attach(platform::NativeWindowHost* host) {
        std::lock_guard lock(m_mutex);
        m_host = host;
    }
    // Runs `task` on the window's event loop; false when there is no window.
    bool post(std::function<void(platform::NativeWindowHost&)> task) {
        std::lock_guard lock(m_mutex);
        if (!m_host) return false;
        m_host->post([host = m_host, task = std::move(task)] { task(*host); });
        return true;
    }

  private:
    std::mutex m_mutex;
    platform::NativeWindowHost* m_host = nullptr;
};

// "no native window": the answer of every window command while the slot is empty.
inline constexpr std::string_view kNoNativeWindowText =
    "no native window: the page is not shown in the application window";

void register_window_commands(app::CommandTable& table, WindowControlSlot& slot);

// What the native window reports of itself, told to that window's page: its inner size after
// a resize ({width, height}, physical pixels), its new scale ({scaleFactor, width, height}) and
// a focus change ({focused}).
inline constexpr std::string_view kWindowResizedEvent = "window-resized";
inline constexpr std::string_view kWindowScaleChangedEvent = "window-scale-changed";
inline constexpr std::string_view kWindowFocusChangedEvent = "window-focus-changed";

// Sets the callbacks that send those notifications (the others are left as they are).
void forward_window_notifications(platform::NativeWindowCallbacks& callbacks, app::EventSink& events);

} // namespace quvix::shell
