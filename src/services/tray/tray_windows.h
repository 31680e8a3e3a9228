#pragma once
// What the tray asks of the desktop's windows: the main window (shown, hidden, destroyed
// and rebuilt by lightweight mode), the tray panel window, the monitors and the pointer.
// The desktop shell registers one as a managed state when it has windows; without it (a
// headless run) every window step of the tray does nothing and the tray's model still
// answers the page.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quvix::services::tray {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kTrayPanelLabel = "tray-panel";

// Physical pixels; `scale` turns them into logical ones (physical / scale).
struct TrayMonitor {
    double x = 0, y = 0, width = 0, height = 0;
    double work_x = 0, work_y = 0, work_width = 0, work_height = 0;
    double scale = 1;
};

struct TrayPanelRegion {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0, corner = 0;
    bool operator==(const TrayPanelRegion&) const = default;
};

// Logical pixels.
struct PanelClientRect {
    double x = 0, y = 0, width = 0, height = 0;
};

class TrayWindows {
  public:
    virtual ~TrayWindows() = default;
    virtual bool exists(std::string_view label) = 0;
    // None when it cannot be read.
    virtual std::optional<bool> is_visible(std::string_view label) = 0;
    // Un-minimised, shown and focused; each step's failure is ignored.
    virtual void show_and_focus(std::string_view label) = 0;
    virtual void set_skip_taskbar(std::string_view label, bool skip) = 0;
    virtual void hide(std::string_view label) = 0;
    virtual Result<void> destroy(std::string_view label) = 0;
    // Builds the main window from the application's window configuration and fits it to its
    // monitor's work area; the error text says which step failed.
    virtual Result<void> create_main_window() = 0;
    // Builds the hidden tray panel window showing the panel page.
    virtual Result<void> create_tray_panel() = 0;
    // Keeps the windows' places for the next run.
    virtual void save_window_state() = 0;
    virtual std::vector<TrayMonitor> monitors() = 0;
    virtual std::optional<TrayMonitor> primary_monitor() = 0;
    virtual std::optional<std::pair<double, double>> cursor_position() = 0;
    // One layout's window steps, in this order on the windows' own thread: moves and sizes the
    // panel's client area to `client` (logical pixels at `scale`) when given; then, when a
    // `region` is given (physical pixels of the client area; right and bottom one past the last
    // pixel; `corner` the corner ellipse's size), clips the panel to it, and once the clip is
    // set asks `clipped` whether this is the layout that reveals the panel: shown and focused
    // then. A failed move leaves the panel where it was and the clip still follows; a failed
    // clip shows nothing.
    virtual void lay_out_tray_panel(const std::optional<PanelClientRect>& client, double scale,
                                    const std::optional<TrayPanelRegion>& region, std::function<bool()> clipped) = 0;
    virtual void set_dark_theme(std::string_view label, bool dark) = 0;
    // Dark or light for one window, or none: the window follows the system's theme again.
    // The error says why the window could not take it.
    virtual Result<void> set_window_theme(std::string_view label, std::optional<bool> dark) {
        (void)label, (void)dark;
        return std::unexpected(AppError::message("the window's theme cannot be changed here"));
    }
    // Ends the application with exit code 0.
    virtual void request_exit() = 0;
    // Runs `step` later on the windows' own thread, after the event being handled there: a
    // window must not be destroyed from inside its own event. At once where windows have no
    // such thread.
    virtual void run_on_ui_later(std::function<void()> step) { step(); }
};

} // namespace quvix::services::tray
