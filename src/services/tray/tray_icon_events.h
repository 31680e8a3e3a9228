#pragma once
// The tray icon's own events: a click on the icon and the pointer passing over it. What each
// does is decided here as plain logic over an injected set of actions, so the same decisions
// serve every platform's way of reporting them (the Windows icon's message window, the Linux
// indicator's menu) and the click fallback.

#include <cstdint>
#include <functional>
#include <string>

#include "services/tray/tray_runtime.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::services::tray {

struct TrayIconEvent {
    enum class Kind : std::uint8_t { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
    enum class Button : std::uint8_t { Left, Right, Middle } button = Button::Left;
    enum class State : std::uint8_t { Up, Down } state = State::Up;
    // Where the click was and the icon's rectangle, physical pixels.
    double x = 0, y = 0;
    double icon_x = 0, icon_y = 0, icon_width = 0, icon_height = 0;
    bool operator==(const TrayIconEvent&) const = default;
};

// The event as the debug log names it, e.g. "Click { button: Right, state: Down }".
std::string describe_tray_icon_event(const TrayIconEvent& event);

// What the decisions may do. Unset members do nothing.
struct TrayIconEventActions {
    // The setting `nativeTrayMenu`, read when a right click needs it.
    std::function<bool()> native_tray_menu;
    std::function<void()> hide_tray_panel;
    std::function<void()> show_main_window;
    // At the icon's rectangle.
    std::function<void(double x, double y, double width, double height)> toggle_tray_panel;
    std::function<void()> mark_tray_action_record_used;
    // Both start a task and return at once.
    std::function<void()> start_hover_refresh;
    std::function<void()> start_entries_refresh;
};

// A left click's release brings the main window forward; a right click's release toggles the
// panel, or with the native menu (which the shell opens itself) marks the last tray notice
// seen. Clicks, the pointer's arrival and its moves refresh the tray's provider entries (not
// a right click that toggled the panel: the panel refreshes what it shows); the arrival also
// starts the hover refresh, at most once a whole second (the stamp in `runtime`).
void handle_tray_icon_event(const TrayIconEvent& event, const TrayIconEventActions& actions, TrayRuntime& runtime,
                            TrayRuntime::Clock::time_point now = TrayRuntime::Clock::now());

// The application's actions: the tray panel, the main window, the notice and the two
// refreshes on the application's task pool.
TrayIconEventActions tray_icon_event_actions(app::Application& app);
void handle_tray_icon_event(app::Application& app, const TrayIconEvent& event);

// The one-shot task of an entries refresh: the tray's per-app provider entries (the quota
// lines of the menu and the panel) collected again, throttled inside.
void run_tray_entries_refresh(app::Application& app);

// At exit: the tray icon made invisible, so it leaves the notification area at once and not
// only when the process is gone. Nothing without an icon; the outcome is logged.
void remove_tray_icon_before_exit(app::Application& app);

} // namespace quvix::services::tray
