#pragma once
// The desktop's native window that shows the bridge's page (WebKitGTK on Linux). One host
// owns the toolkit's event loop; the shell creates its windows on it by label and hears
// their page loads and close requests. Where the OS has no implementation yet, or the build
// has no toolkit, make_native_window_host answers not_supported and the shell runs headless.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/platform_error.h"

namespace quvix::platform {

// The options of one window, sizes in logical pixels.
struct NativeWindowOptions {
    std::string label;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool center = true;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool focus = true; // takes the keyboard focus when it is shown
    bool focusable = true;
    bool transparent = false;
    bool shadow = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool drag_drop_enabled = true;
    // The page's web view: scripts run, no private browsing (the page's storage keeps the
    // theme and the language between runs), no zoom keys, no browser extensions, the plain
    // HTTP origin, link previews left on.
    bool javascript = true;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    bool allow_link_preview = true;
    bool operator==(const NativeWindowOptions&) const = default;
};

// Where a window is and how big, in logical pixels; what the shell keeps between runs.
struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;
};

enum class PageLoadStage { Started, Finished };

struct NativeWindowCallbacks {
    // Every started and finished load of a window's page, on the event-loop thread.
    std::function<void(std::string_view label, PageLoadStage stage, std::string_view url)> on_page_load;
    // The user asked to close a window; the window stays open: the handler decides.
    std::function<void(std::string_view label)> on_close_requested;
    // A window lost the keyboard focus (the tray panel hides itself then).
    std::function<void(std::string_view label)> on_focus_lost;
    // A window gained or lost the keyboard focus.
    std::function<void(std::string_view label, bool focused)> on_focus_changed;
    // A window's inner size changed, physical pixels.
    std::function<void(std::string_view label, int width, int height)> on_resized;
    // A window's scale (physical pixels per logical one) changed, with its inner size then.
    std::function<void(std::string_view label, double scale, int width, int height)> on_scale_changed;
};

// One monitor, physical pixels; `scale` turns them into logical ones.
struct MonitorArea {
    int x = 0, y = 0, width = 0, height = 0;
    int work_x = 0, work_y = 0, work_width = 0, work_height = 0;
    double scale = 1;
    bool primary = false;
};

// A window's outer rectangle (its frame included) and its inner size (the page's area),
// physical pixels: fitting a window to a screen works on the first and resizes through the
// second, whatever the frame's thickness.
struct WindowFrame {
    int x = 0, y = 0;
    int outer_width = 0, outer_height = 0;
    int inner_width = 0, inner_height = 0;
};

class NativeWindowHost {
  public:
    virtual ~NativeWindowHost() = default;

    // Creates a window (hidden unless the options say visible) and starts loading `url`.
    // Call on the event-loop thread before run, or from a posted task.
    virtual Result<void> create_window(const NativeWindowOptions& options, const std::string& url) = 0;
    // Window operations by label; false when there is no such window. Event-loop thread only.
    virtual bool show(std::string_view label) = 0;
    virtual bool hide(std::string_view label) = 0;
    virtual bool minimize(std::string_view label) = 0;
    virtual bool toggle_maximize(std::string_view label) = 0;
    virtual std::optional<bool> is_maximized(std::string_view label) = 0;
    virtual bool set_decorations(std::string_view label, bool decorations) = 0;
    // Whether the window has a taskbar button: a window hidden to the tray has none.
    virtual bool set_skip_taskbar(std::string_view label, bool skip) = 0;
    // The labels of the windows that exist, in label order.
    virtual std::vector<std::string> labels() = 0;
    // Where the window is (its last place when hidden) and whether it is maximized.
    virtual std::optional<WindowGeometry> geometry(std::string_view label) = 0;
    // Moves and sizes the window to a saved place, maximizing it when the place says so.
    virtual bool restore_geometry(std::string_view label, const WindowGeometry& geometry) = 0;
    // Moves the window with the pointer while its button is held (the page's drag regions).
    virtual bool start_dragging(std::string_view label) = 0;
    // Asks to close the window as its own close button would: the close handler decides.
    virtual bool request_close(std::string_view label) = 0;
    // Scales the page's content (1 is its own size); false when there is no such window.
    virtual bool set_zoom(std::string_view label, double factor) {
        (void)label, (void)factor;
        return false;
    }

    // The icon of every window that sets none of its own: raw RGBA, rows from the top. Hosts
    // whose windows take the executable's icon anyway keep the default.
    virtual void set_default_icon(int width, int height, const std::vector<std::uint8_t>& rgba) {
        (void)width, (void)height, (void)rgba;
    }

    // The operations the tray and lightweight mode need. Defaults for hosts without them.
    // Destroys the window and its web view; false when there is no such window.
    virtual bool destroy(std::string_view label) {
        (void)label;
        return false;
    }
    // None when there is no such window.
    virtual std::optional<bool> is_visible(std::string_view label) {
        (void)label;
        return std::nullopt;
    }
    virtual std::vector<MonitorArea> monitors() { return {}; }
    // The pointer's position on the screen, physical pixels.
    virtual std::optional<std::pair<int, int>> pointer_position() { return std::nullopt; }
    // Moves and sizes the window's client area to a rectangle in physical pixels.
    virtual bool place(std::string_view label, int x, int y, int width, int height) {
        (void)label, (void)x, (void)y, (void)width, (void)height;
        return false;
    }
    // True while the window covers its screen as a full-screen window.
    virtual std::optional<bool> is_fullscreen(std::string_view label) {
        (void)label;
        return std::nullopt;
    }
    // The window's state as the page's frame reads it; none when there is no such window or
    // the host cannot tell.
    virtual std::optional<bool> is_minimized(std::string_view label) {
        (void)label;
        return std::nullopt;
    }
    virtual std::optional<bool> is_focused(std::string_view label) {
        (void)label;
        return std::nullopt;
    }
    virtual std::optional<bool> is_resizable(std::string_view label) {
        (void)label;
        return std::nullopt;
    }
    // Physical pixels per logical one on the window's screen.
    virtual std::optional<double> scale_factor(std::string_view label) {
        (void)label;
        return std::nullopt;
    }
    virtual std::optional<WindowFrame> frame(std::string_view label) {
        (void)label;
        return std::nullopt;
    }
    // The monitor the window is on, when the host can tell.
    virtual std::optional<MonitorArea> current_monitor(std::string_view label) {
        (void)label;
        return std::nullopt;
    }
    // Sizes the window's inner area, physical pixels.
    virtual bool set_inner_size(std::string_view label, int width, int height) {
        (void)label, (void)width, (void)height;
        return false;
    }
    // Moves the window's outer top-left corner, physical pixels.
    virtual bool move_outer(std::string_view label, int x, int y) {
        (void)label, (void)x, (void)y;
        return false;
    }
    // The settings object of the window's platform web view (WebView2's), on the web view's
    // own thread; not_supported where the host offers none.
    virtual Result<void*> webview_settings(std::string_view label) {
        (void)label;
        return std::unexpected(not_supported("the platform web view"));
    }
    // The window's own handle where the platform places and clips pop-ups through it
    // (Windows' window handle, see platform/panel_window.h); null where the host does it
    // itself (place, set_shape) or there is no such window.
    virtual void* native_handle(std::string_view label) {
        (void)label;
        return nullptr;
    }
    // Clips the window to a rounded rectangle of its client area, physical pixels (right and
    // bottom one past the last pixel, `corner` the corner ellipse's width and height): outside
    // it the window is neither drawn nor clicked.
    virtual bool set_shape(std::string_view label, int left, int top, int right, int bottom, int corner) {
        (void)label, (void)left, (void)top, (void)right, (void)bottom, (void)corner;
        return false;
    }
    // Asks the page's toolkit to draw the window dark or light.
    virtual bool set_dark_theme(std::string_view label, bool dark) {
        (void)label, (void)dark;
        return false;
    }
    // Lets the window follow the system's light or dark theme again.
    virtual bool follow_system_theme(std::string_view label) {
        (void)label;
        return false;
    }
    // True on the event-loop thread.
    virtual bool on_loop_thread() const { return false; }

    // Runs `task` on the event-loop thread; safe from any thread, also before run.
    virtual void post(std::function<void()> task) = 0;
    // Runs the event loop on the calling thread until quit.
    virtual void run() = 0;
    // Ends run; safe from any thread.
    virtual void quit() = 0;
};

// The host of this platform and build, bound to the display in the environment; the web
// views keep their storage under `web_data_dir` (none kept when empty). Fails with
// not_supported where there is none, and with a clear error when the display cannot be opened.
Result<std::unique_ptr<NativeWindowHost>> make_native_window_host(NativeWindowCallbacks callbacks,
                                                                  const std::string& web_data_dir);

} // namespace quvix::platform
