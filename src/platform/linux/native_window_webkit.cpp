// The native window on Linux: a GTK 3 window holding one WebKitGTK web view per label, and
// GTK's message dialog. Built only when CMake found webkit2gtk-4.1, into the window module
// (window_module.h) that the program loads when it shows a window; without the module the
// shell runs headless.

#include "core/text/ascii.h"
#include "platform/linux/window_module.h"
#include "platform/window_edges.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <clocale>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quvix::platform {
namespace {

struct WebkitWindow;

class WebkitHost final : public NativeWindowHost {
  public:
    WebkitHost(NativeWindowCallbacks callbacks, const std::string& data_dir)
        : m_callbacks(std::move(callbacks)), m_loop(g_main_loop_new(nullptr, FALSE)) {
        // Storage (the page's local storage: theme, language, density) lives in the data
        // directory, so a moved or test home keeps its own and nothing lands in ~/.local.
        WebKitWebsiteDataManager* manager = nullptr;
        if (!data_dir.empty()) {
            std::string cache = data_dir + "/cache";
            manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                      cache.c_str(), nullptr);
        } else {
            manager = webkit_website_data_manager_new_ephemeral();
        }
        m_context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        // The page asks for nothing beyond its own origin; no spell checker, no plug-ins.
        webkit_web_context_set_spell_checking_enabled(m_context, FALSE);
    }

    ~WebkitHost() override {
        for (auto& [label, window] : m_windows) gtk_widget_destroy(window.widget);
        m_windows.clear();
        g_object_unref(m_context);
        g_main_loop_unref(m_loop);
    }

    Result<void> create_window(const NativeWindowOptions& options, const std::string& url) override {
        if (m_windows.contains(options.label))
            return AppError::invalid_input(fmt::format("window already exists: {}", options.label));
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
        if (options.min_width > 0 || options.min_height > 0) {
            GdkGeometry hints{};
            hints.min_width = options.min_width;
            hints.min_height = options.min_height;
            gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        gtk_window_set_resizable(GTK_WINDOW(window), options.resizable);
        gtk_window_set_decorated(GTK_WINDOW(window), options.decorations);
        if (options.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
        // GTK has no switch for the maximise and minimise buttons alone; a window without a
        // frame draws its own anyway. Content protection has no X11 or Wayland counterpart, and
        // every window shares the host's one web context, so none browses privately.
        gtk_window_set_deletable(GTK_WINDOW(window), options.closable);
        gtk_window_set_focus_on_map(GTK_WINDOW(window), options.focus);
        gtk_window_set_accept_focus(GTK_WINDOW(window), options.focusable);
        gtk_window_set_keep_above(GTK_WINDOW(window), options.always_on_top);
        gtk_window_set_keep_below(GTK_WINDOW(window), options.always_on_bottom);
        if (options.visible_on_all_workspaces) gtk_window_stick(GTK_WINDOW(window));
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), options.skip_taskbar);
        if (options.maximized) gtk_window_maximize(GTK_WINDOW(window));
        if (options.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));

        GtkWidget* view = webkit_web_view_new_with_context(m_context);
        WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
        webkit_settings_set_enable_javascript(settings, options.javascript);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        gtk_container_add(GTK_CONTAINER(window), view);
        if (!options.drag_drop_enabled) gtk_drag_dest_unset(view);

        auto& entry = m_windows[options.label];
        entry.host = this;
        entry.label = options.label;
        entry.widget = window;
        entry.view = WEBKIT_WEB_VIEW(view);
        entry.origin = origin_of(url);
        g_signal_connect(view, "load-changed", G_CALLBACK(&WebkitHost::on_load_changed), &entry);
        g_signal_connect(view, "decide-policy", G_CALLBACK(&WebkitHost::on_decide_policy), &entry);
        g_signal_connect(view, "permission-request", G_CALLBACK(&WebkitHost::on_permission_request), nullptr);
        g_signal_connect(view, "load-failed", G_CALLBACK(&WebkitHost::on_load_failed), nullptr);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(&WebkitHost::on_web_process_terminated), &entry);
        g_signal_connect(view, "motion-notify-event", G_CALLBACK(&WebkitHost::on_view_motion), &entry);
        g_signal_connect(view, "button-press-event", G_CALLBACK(&WebkitHost::on_view_press), &entry);
        g_signal_connect(window, "delete-event", G_CALLBACK(&WebkitHost::on_delete_event), &entry);
        g_signal_connect(window, "configure-event", G_CALLBACK(&WebkitHost::on_configure_event), &entry);
        g_signal_connect(window, "focus-out-event", G_CALLBACK(&WebkitHost::on_focus_out), &entry);
        g_signal_connect(window, "focus-in-event", G_CALLBACK(&WebkitHost::on_focus_in), &entry);
        g_signal_connect(window, "notify::scale-factor", G_CALLBACK(&WebkitHost::on_scale_notify), &entry);
        g_signal_connect_after(window, "realize", G_CALLBACK(&WebkitHost::on_realize), &entry);

        gtk_widget_show(view);
        if (options.visible) gtk_widget_show(window);
        webkit_web_view_load_uri(entry.view, url.c_str());
        return {};
    }

    bool show(std::string_view label) override {
        auto* w = find(label);
        if (!w) return false;
        gtk_widget_show(w->widget);
        gtk_window_present(GTK_WINDOW(w->widget));
        return true;
    }
    bool hide(std::string_view label) override {
        auto* w = find(label);
        if (!w) return false;
        gtk_widget_hide(w->widget);
        return true;
    }
    bool minimize(std::string_view label) override {
        auto* w = find(label);
        if (!w) return false;
        gtk_window_iconify(GTK_WINDOW(w->widget));
        return true;
    }
    bool toggle_maximize(std::string_view label) override {
        auto* w = find(label);
        if (!w) return false;
        if (gtk_window_is_maximized(GTK_WINDOW(w->widget)))
            gtk_window_unmaximize(GTK_WINDOW(w->widget));
        else
            gtk_window_maximize(GTK_WINDOW(w->widget));
        return true;
    }

    std::optional<bool> is_maximized(std::string_view label) override {
        auto* w = find(label);
        if (!w) return std::nullopt;
        return gtk_window_is_maximized(GTK_WINDOW(w->widget)) != FALSE;
    }
    bool set_decorations(std::string_view label, bool decorations) override {
        auto* w = find(label);
        if (!w) return false;
        gtk_window_set_decorated(GTK_WINDOW(w->widget), decorations);
        return true;
    }
    bool set_skip_taskbar(std::string_view label, bool skip) override {
        auto* w = find(label);
        if (!w) return false;
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w->widget), skip);
        return true;
    }
    std::vector<std::string> labels() override {
        std::vector<std::string> out;
        for (const auto& [label, window] : m_windows) out.push_back(label);
        return out;
    }
    std::optional<WindowGeometry> geometry(std::string_view label) override {
        auto* w = find(label);
        if (!w) return std::nullopt;
        WindowGeometry g;
        g.maximized = gtk_window_is_maximized(GTK_WINDOW(w->widget)) != FALSE;
        // A maximized window reports the screen's size; the place worth keeping is the one
        // it had before, which GTK remembers as the size it would return to.
        if (g.maximized && w->normal) {
            g.x = w->normal->x;
            g.y = w->normal->y;
            g.width = w->normal->width;
            g.height = w->normal->height;
        } else {
            gtk_window_get_position(GTK_WINDOW(w->widget), &g.x, &g.y);
            gtk_window_get_size(GTK_WINDOW(w->widget), &g.width, &g.height);
        }
        return g;
    }
    bool restore_geometry(std::string_view label, const WindowGeometry& geometry) override {
        auto* w = find(label);
        if (!w) return false;
        gtk_window_set_position(GTK_WINDOW(w->widget), GTK_WIN_POS_NONE);
        gtk_window_move(GTK_WINDOW(w->widget), geometry.x, geometry.y);
        gtk_window_resize(GTK_WINDOW(w->widget), geometry.width, geometry.height);
        w->normal = geometry;
        w->normal->maximized = false;
        if (geometry.maximized) gtk_window_maximize(GTK_WINDOW(w->widget));
        return true;
    }
    void set_default_icon(int width, int height, const std::vector<std::uint8_t>& rgba) override {
        if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) return;
        GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
        g_bytes_unref(bytes);
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
    }

    bool start_dragging(std::string_view label) override {
        auto* w = find(label);
        if (!w) return false;
        // The press that started the drag went to the web view; the move starts from where
        // the pointer is now, with the primary button, as a title bar would.
        GdkWindow* gdk_window = gtk_widget_get_window(w->widget);
        if (!gdk_window) return false;
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return false;
        gint x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(w->widget), 1, x, y, GDK_CURRENT_TIME);
        return true;
    }
    bool set_zoom(std::string_view label, double factor) override {
        auto* w = find(label);
        if (!w) return false;
        webkit_web_view_set_zoom_level(w->view, factor);
        return true;
    }
    bool destroy(std::string_view label) override {
        auto it = m_windows.find(std::string(label));
        if (it == m_windows.end()) return false;
        // The handlers point at the entry: none may run once it is gone.
        g_signal_handlers_disconnect_by_data(it->second.widget, &it->second);
        g_signal_handlers_disconnect_by_data(it->second.view, &it->second);
        gtk_widget_destroy(it->second.widget);
        m_windows.erase(it);
        return true;
    }
    std::optional<bool> is_visible(std::string_view label) override {
        auto* w = find(label);
        if (!w) return std::nullopt;
        return gtk_widget_get_visible(w->widget) != FALSE;
    }
    std::optional<bool> is_minimized(std::string_view label) override {
        auto* w = find(label);
        if (!w) return std::nullopt;
        GdkWindow* gdk_window = gtk_widget_get_window(w->widget);
        if (!gdk_window) return false; // not mapped yet: nothing has minimised it
        return (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    }
    std::optional<bool> is_focused(std::string_view label) override {
        auto* w = find(label);
        if (!w) return std::nullopt;
        return gtk_window_is_active(GTK_WINDOW(w->widget)) != FALSE;
    }
    std::optional<bool> is_resizable(std::string_view label) override {
        auto* w = find(label);
        if (!w) return std::nullopt;
        return gtk_window_get_resizable(GTK_WINDOW(w->widget)) != FALSE;
    }
    std::optional<double> scale_factor(std::string_view label) override {
        auto* w = find(label);
        if (!w) return std::nullopt;
        return static_cast<double>(std::max(1, gtk_widget_get_scale_factor(w->widget)));
    }
    static MonitorArea monitor_area(GdkMonitor* m, GdkMonitor* primary) {
        GdkRectangle geo{}, work{};
        gdk_monitor_get_geometry(m, &geo);
        gdk_monitor_get_workarea(m, &work);
        // GDK speaks logical pixels; the tray's arithmetic takes physical ones.
        const int s = std::max(1, gdk_monitor_get_scale_factor(m));
        return {geo.x * s,  geo.y * s,      geo.width * s,   geo.height * s,         work.x * s,
                work.y * s, work.width * s, work.height * s, static_cast<double>(s), m == primary};
    }
    std::vector<MonitorArea> monitors() override {
        std::vector<MonitorArea> out;
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return out;
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            out.push_back(monitor_area(gdk_display_get_monitor(display, i), primary));
        return out;
    }
    std::optional<bool> is_fullscreen(std::string_view label) override {
        auto* w = find(label);
        if (!w) return std::nullopt;
        GdkWindow* gdk_window = gtk_widget_get_window(w->widget);
        if (!gdk_window) return false; // not mapped yet: nothing has made it full-screen
        return (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    std::optional<WindowFrame> frame(std::string_view label) override {
        auto* w = find(label);
        if (!w) return std::nullopt;
        const int s = std::max(1, gtk_widget_get_scale_factor(w->widget));
        WindowFrame f;
        int inner_w = 0, inner_h = 0;
        gtk_window_get_size(GTK_WINDOW(w->widget), &inner_w, &inner_h);
        f.inner_width = inner_w * s;
        f.inner_height = inner_h * s;
        // Before the window is first shown it has no frame yet: its outer rectangle is its
        // inner one at the place it was asked to take.
        GdkWindow* gdk_window = gtk_widget_get_window(w->widget);
        if (gdk_window && gtk_widget_get_mapped(w->widget)) {
            GdkRectangle extents{};
            gdk_window_get_frame_extents(gdk_window, &extents);
            f.x = extents.x * s, f.y = extents.y * s;
            f.outer_width = extents.width * s, f.outer_height = extents.height * s;
        } else {
            int x = 0, y = 0;
            gtk_window_get_position(GTK_WINDOW(w->widget), &x, &y);
            f.x = x * s, f.y = y * s;
            f.outer_width = f.inner_width, f.outer_height = f.inner_height;
        }
        return f;
    }
    std::optional<MonitorArea> current_monitor(std::string_view label) override {
        auto* w = find(label);
        GdkDisplay* display = gdk_display_get_default();
        if (!w || !display) return std::nullopt;
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        GdkWindow* gdk_window = gtk_widget_get_window(w->widget);
        if (gdk_window && gtk_widget_get_mapped(w->widget))
            if (GdkMonitor* m = gdk_display_get_monitor_at_window(display, gdk_window)) return monitor_area(m, primary);
        // Unmapped: the monitor under the place it was asked to take, if any holds it.
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(w->widget), &x, &y);
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* m = gdk_display_get_monitor(display, i);
            GdkRectangle geo{};
            gdk_monitor_get_geometry(m, &geo);
            if (geo.x <= x && x < geo.x + geo.width && geo.y <= y && y < geo.y + geo.height)
                return monitor_area(m, primary);
        }
        return std::nullopt;
    }
    bool set_inner_size(std::string_view label, int width, int height) override {
        auto* w = find(label);
        if (!w) return false;
        const int s = std::max(1, gtk_widget_get_scale_factor(w->widget));
        gtk_window_resize(GTK_WINDOW(w->widget), std::max(1, width / s), std::max(1, height / s));
        return true;
    }
    bool move_outer(std::string_view label, int x, int y) override {
        auto* w = find(label);
        if (!w) return false;
        // GTK places the frame's top-left corner (the default north-west gravity).
        const int s = std::max(1, gtk_widget_get_scale_factor(w->widget));
        gtk_window_move(GTK_WINDOW(w->widget), x / s, y / s);
        return true;
    }
    std::optional<std::pair<int, int>> pointer_position() override {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return std::nullopt;
        GdkScreen* screen = nullptr;
        gint x = 0, y = 0;
        gdk_device_get_position(pointer, &screen, &x, &y);
        const int s =
            screen ? std::max(1, gdk_monitor_get_scale_factor(gdk_display_get_monitor_at_point(display, x, y))) : 1;
        return std::make_pair(x * s, y * s);
    }
    bool place(std::string_view label, int x, int y, int width, int height) override {
        auto* w = find(label);
        if (!w) return false;
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, x, y) : nullptr;
        const int s = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
        gtk_window_move(GTK_WINDOW(w->widget), x / s, y / s);
        gtk_window_resize(GTK_WINDOW(w->widget), std::max(1, width / s), std::max(1, height / s));
        return true;
    }
    bool set_shape(std::string_view label, int left, int top, int right, int bottom, int corner) override {
        auto* w = find(label);
        if (!w) return false;
        // GTK takes the shape in logical pixels.
        const double s = std::max(1, gtk_widget_get_scale_factor(w->widget));
        const int l = static_cast<int>(left / s), t = static_cast<int>(top / s);
        const int r = static_cast<int>(std::ceil(right / s)), b = static_cast<int>(std::ceil(bottom / s));
        if (r <= l || b <= t) return false;
        const double radius = std::min({corner / s / 2.0, (r - l) / 2.0, (b - t) / 2.0});
        cairo_region_t* region = cairo_region_create();
        // The rounded corners row by row: each row of the top and bottom bands is inset by
        // the circle's distance from the edge at that height.
        const int band = static_cast<int>(std::ceil(radius));
        for (int row = 0; row < band; ++row) {
            const double dy = radius - (row + 0.5);
            const int inset =
                static_cast<int>(std::lround(radius - std::sqrt(std::max(0.0, radius * radius - dy * dy))));
            const cairo_rectangle_int_t top_row{l + inset, t + row, (r - l) - 2 * inset, 1};
            const cairo_rectangle_int_t bottom_row{l + inset, b - 1 - row, (r - l) - 2 * inset, 1};
            if (top_row.width > 0) {
                cairo_region_union_rectangle(region, &top_row);
                cairo_region_union_rectangle(region, &bottom_row);
            }
        }
        const cairo_rectangle_int_t middle{l, t + band, r - l, (b - t) - 2 * band};
        if (middle.height > 0) cairo_region_union_rectangle(region, &middle);
        gtk_widget_shape_combine_region(w->widget, region);
        gtk_widget_input_shape_combine_region(w->widget, region);
        cairo_region_destroy(region);
        return true;
    }
    bool set_dark_theme(std::string_view label, bool dark) override {
        auto* w = find(label);
        if (!w) return false;
        w->dark = dark;
        apply_theme(*w);
        return true;
    }
    bool follow_system_theme(std::string_view label) override {
        auto* w = find(label);
        if (!w) return false;
        w->dark.reset();
        apply_theme(*w);
        return true;
    }
    bool on_loop_thread() const override { return m_loop_thread == std::this_thread::get_id(); }

    bool request_close(std::string_view label) override {
        auto* w = find(label);
        if (!w) return false;
        if (m_callbacks.on_close_requested) m_callbacks.on_close_requested(w->label);
        return true;
    }

    void post(std::function<void()> task) override {
        auto* heap = new std::function<void()>(std::move(task));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* fn = static_cast<std::function<void()>*>(data);
                (*fn)();
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void run() override {
        // A quit that arrived before the loop started must still end it.
        if (m_quit.load()) return;
        m_loop_thread = std::this_thread::get_id();
        post([this] {
            if (m_quit.load()) g_main_loop_quit(m_loop);
        });
        g_main_loop_run(m_loop);
    }

    void quit() override {
        m_quit.store(true);
        g_main_loop_quit(m_loop); // thread-safe in GLib
    }

  private:
    struct Window {
        WebkitHost* host = nullptr;
        std::string label;
        GtkWidget* widget = nullptr;
        WebKitWebView* view = nullptr;
        std::string origin; // "http://127.0.0.1:PORT"
        // The last place the window had while neither maximized nor hidden.
        std::optional<WindowGeometry> normal;
        int reloads_after_crash = 0;
        bool edge_cursor = false; // the pointer shows a resize cursor set here, not the page's
        std::optional<bool> dark; // the frame the page chose for this window; none: the system's
        // The inner size last reported as a resize, physical pixels (none before the first).
        int reported_width = 0, reported_height = 0;
    };

    // Each window's frame is its own: on X11 the window manager reads the variant from each
    // window, so one window's choice leaves the others as they are. GTK writes that variant
    // itself when the window is realised (from the application-wide preference, which stays
    // untouched), so it is written again then. A light choice is GTK's own "no variant".
    // Other displays know only the application-wide preference, which is set there instead.
    static void apply_theme(Window& w) {
#ifdef GDK_WINDOWING_X11
        if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(w.widget))) {
            GdkWindow* gdk = gtk_widget_get_window(w.widget);
            // GDK only reads the text, though its declaration asks for a writable one.
            static char dark_variant[] = "dark";
            if (gdk) gdk_x11_window_set_theme_variant(gdk, w.dark.value_or(false) ? dark_variant : nullptr);
            return;
        }
#endif
        GtkSettings* settings = gtk_widget_get_settings(w.widget);
        if (!settings) return;
        if (w.dark)
            g_object_set(settings, "gtk-application-prefer-dark-theme", *w.dark ? TRUE : FALSE, nullptr);
        else
            gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
    }
    static void on_realize(GtkWidget*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        if (w->dark) apply_theme(*w);
    }

    // The edge under the pointer of a window drawn without the system's frame, where the page
    // draws its own controls: such a window still resizes by its edges, unless it cannot be
    // resized or fills the screen (maximised or full screen).
    static std::optional<WindowEdge> edge_under(const Window& w, double x, double y) {
        GtkWindow* window = GTK_WINDOW(w.widget);
        if (gtk_window_get_decorated(window) || !gtk_window_get_resizable(window) || gtk_window_is_maximized(window))
            return std::nullopt;
        GdkWindow* gdk_window = gtk_widget_get_window(w.widget);
        if (!gdk_window || (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN) != 0) return std::nullopt;
        GtkWidget* view = GTK_WIDGET(w.view);
        return window_edge_at(x, y, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view),
                              gtk_widget_get_scale_factor(view));
    }

    static GdkWindowEdge gdk_edge(WindowEdge edge) {
        switch (edge) {
        case WindowEdge::NorthWest:
            return GDK_WINDOW_EDGE_NORTH_WEST;
        case WindowEdge::North:
            return GDK_WINDOW_EDGE_NORTH;
        case WindowEdge::NorthEast:
            return GDK_WINDOW_EDGE_NORTH_EAST;
        case WindowEdge::West:
            return GDK_WINDOW_EDGE_WEST;
        case WindowEdge::East:
            return GDK_WINDOW_EDGE_EAST;
        case WindowEdge::SouthWest:
            return GDK_WINDOW_EDGE_SOUTH_WEST;
        case WindowEdge::South:
            return GDK_WINDOW_EDGE_SOUTH;
        case WindowEdge::SouthEast:
            return GDK_WINDOW_EDGE_SOUTH_EAST;
        }
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    }

    static const char* cursor_name(WindowEdge edge) {
        switch (edge) {
        case WindowEdge::NorthWest:
            return "nw-resize";
        case WindowEdge::North:
            return "n-resize";
        case WindowEdge::NorthEast:
            return "ne-resize";
        case WindowEdge::West:
            return "w-resize";
        case WindowEdge::East:
            return "e-resize";
        case WindowEdge::SouthWest:
            return "sw-resize";
        case WindowEdge::South:
            return "s-resize";
        case WindowEdge::SouthEast:
            return "se-resize";
        }
        return "default";
    }

    // On an edge the pointer shows the matching resize cursor and the page does not see the
    // move; off it the page's own cursor comes back with the next move the page handles.
    static gboolean on_view_motion(GtkWidget* view, GdkEventMotion* event, gpointer data) {
        auto* w = static_cast<Window*>(data);
        GdkWindow* view_window = gtk_widget_get_window(view);
        if (!view_window) return FALSE;
        if (const auto edge = edge_under(*w, event->x, event->y)) {
            GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(view_window), cursor_name(*edge));
            gdk_window_set_cursor(view_window, cursor);
            if (cursor) g_object_unref(cursor);
            w->edge_cursor = true;
            return TRUE;
        }
        if (w->edge_cursor) {
            gdk_window_set_cursor(view_window, nullptr);
            w->edge_cursor = false;
        }
        return FALSE;
    }

    // A primary press on an edge resizes the window from there; the page never sees it, so it
    // cannot start a window drag as a press on a header would.
    static gboolean on_view_press(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* w = static_cast<Window*>(data);
        if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
        const auto edge = edge_under(*w, event->x, event->y);
        if (!edge) return FALSE;
        gtk_window_begin_resize_drag(GTK_WINDOW(w->widget), gdk_edge(*edge), static_cast<gint>(event->button),
                                     static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
        return TRUE;
    }

    Window* find(std::string_view label) {
        auto it = m_windows.find(std::string(label));
        return it == m_windows.end() ? nullptr : &it->second;
    }

    static std::string origin_of(const std::string& url) {
        auto scheme_end = url.find("://");
        if (scheme_end == std::string::npos) return url;
        auto path = url.find_first_of("/?#", scheme_end + 3);
        return url.substr(0, path);
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* w = static_cast<Window*>(data);
        if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
        const char* uri = webkit_web_view_get_uri(view);
        if (w->host->m_callbacks.on_page_load)
            w->host->m_callbacks.on_page_load(
                w->label, event == WEBKIT_LOAD_STARTED ? PageLoadStage::Started : PageLoadStage::Finished,
                uri ? uri : "");
    }

    // The page's address carries the bridge's token after '#': it never reaches a message.
    static std::string without_fragment(const char* uri) {
        std::string text = uri ? uri : "";
        return text.substr(0, text.find('#'));
    }

    // Said on stderr: a window that stays blank or never shows is explained there.
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
        g_warning("the page did not load (%s): %s", without_fragment(uri).c_str(), error ? error->message : "");
        return FALSE;
    }

    // A web process that crashed or was ended for its memory leaves the view empty, and a
    // window still waiting for its first load would never be shown: the page is loaded again,
    // a few times at most, so a page that crashes its process every time does not loop.
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
        auto* w = static_cast<Window*>(data);
        const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                               : "was ended";
        const bool reload = reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && w->reloads_after_crash < 3;
        g_warning("the web process of window %s %s%s", w->label.c_str(), why, reload ? "; loading the page again" : "");
        if (!reload) return;
        ++w->reloads_after_crash;
        webkit_web_view_reload(view);
    }

    // The window only ever shows the bridge's own pages: a navigation anywhere else, and
    // every request for a new window, is refused, so a link in the page cannot turn the
    // window (which holds the token) into a browser for another site.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* w = static_cast<Window*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string target = uri ? uri : "";
        bool same_origin = target == w->origin || target.starts_with(w->origin + "/") ||
                           target.starts_with(w->origin + "#") || target.starts_with(w->origin + "?");
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !same_origin) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    // Camera, microphone, location, notifications: the page needs none of them.
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
        webkit_permission_request_deny(request);
        return TRUE;
    }

    // Keeps the window's place while it is a normal window, so a maximized window saves the
    // place it returns to rather than the whole screen.
    // The window's inner size in physical pixels.
    static std::pair<int, int> physical_size(GtkWidget* widget) {
        const int s = std::max(1, gtk_widget_get_scale_factor(widget));
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
        return {width * s, height * s};
    }

    static gboolean on_configure_event(GtkWidget* widget, GdkEvent*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        // A move configures the window too: only a new size is a resize.
        if (auto [width, height] = physical_size(widget); width != w->reported_width || height != w->reported_height) {
            w->reported_width = width, w->reported_height = height;
            if (w->host->m_callbacks.on_resized) w->host->m_callbacks.on_resized(w->label, width, height);
        }
        if (!gtk_widget_get_visible(widget) || gtk_window_is_maximized(GTK_WINDOW(widget))) return FALSE;
        WindowGeometry g;
        gtk_window_get_position(GTK_WINDOW(widget), &g.x, &g.y);
        gtk_window_get_size(GTK_WINDOW(widget), &g.width, &g.height);
        w->normal = g;
        return FALSE;
    }

    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        if (w->host->m_callbacks.on_focus_lost) w->host->m_callbacks.on_focus_lost(w->label);
        if (w->host->m_callbacks.on_focus_changed) w->host->m_callbacks.on_focus_changed(w->label, false);
        return FALSE;
    }

    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        if (w->host->m_callbacks.on_focus_changed) w->host->m_callbacks.on_focus_changed(w->label, true);
        return FALSE;
    }

    // The window moved to a screen of another scale (or the screen's scale changed).
    static void on_scale_notify(GObject*, GParamSpec*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        auto [width, height] = physical_size(w->widget);
        if (w->host->m_callbacks.on_scale_changed)
            w->host->m_callbacks.on_scale_changed(w->label, std::max(1, gtk_widget_get_scale_factor(w->widget)), width,
                                                  height);
    }

    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        if (w->host->m_callbacks.on_close_requested) w->host->m_callbacks.on_close_requested(w->label);
        return TRUE; // the handler decides: hide, exit, or nothing
    }

    NativeWindowCallbacks m_callbacks;
    GMainLoop* m_loop = nullptr;
    WebKitWebContext* m_context = nullptr;
    std::atomic<bool> m_quit{false};
    std::atomic<std::thread::id> m_loop_thread{};
    std::map<std::string, Window> m_windows;
};

} // namespace

// GTK sets every locale category from the environment as it starts, LC_NUMERIC too, for the
// whole process and while its other threads run. The program reads and writes numbers with
// the C library (strtod, printf) in the "C" locale, as the headless server runs: under a
// German LANG a client's "temperature: 0.75" read as 0, and a save wrote the 0 back. So GTK
// is told not to, and only what the toolkit and the web view need of the locale (their own
// texts, text input) is taken from the environment; numbers are never touched.
static bool start_gtk() {
    static std::once_flag once;
    std::call_once(once, [] {
        gtk_disable_setlocale();
        std::setlocale(LC_CTYPE, "");
        std::setlocale(LC_MESSAGES, "");
    });
    return gtk_init_check(nullptr, nullptr);
}

static Result<std::unique_ptr<NativeWindowHost>> make_webkit_host(NativeWindowCallbacks callbacks,
                                                                  const std::string& web_data_dir) {
    if (!start_gtk()) return AppError::message("cannot open the display for the window");
    return std::unique_ptr<NativeWindowHost>(new WebkitHost(std::move(callbacks), web_data_dir));
}

// The message box, the same wherever it is shown.
static GtkWidget* new_message_box(const MessageDialog& dialog) {
    const GtkMessageType type = dialog.kind == MessageDialogKind::Error     ? GTK_MESSAGE_ERROR
                                : dialog.kind == MessageDialogKind::Warning ? GTK_MESSAGE_WARNING
                                                                            : GTK_MESSAGE_INFO;
    GtkWidget* box =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", dialog.title.c_str());
    gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", dialog.text.c_str());
    // Labels are plain text: an underscore in one is not a keyboard accelerator.
    auto add_button = [box](const std::string& label, gint response) {
        GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(box), label.c_str(), response);
        gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
    };
    if (dialog.cancel_label) add_button(*dialog.cancel_label, GTK_RESPONSE_CANCEL);
    add_button(dialog.button_label, GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    return box;
}

// A message box shown on the window's event loop for a worker that waits for its answer.
struct PendingMessage {
    MessageDialog dialog;
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool ok = false;
};
using PendingMessageRef = std::shared_ptr<PendingMessage>;

static void on_message_response(GtkDialog* box, gint response, gpointer data) {
    const auto& message = *static_cast<PendingMessageRef*>(data);
    {
        std::lock_guard lock(message->mutex);
        message->ok = response == GTK_RESPONSE_OK;
        message->done = true;
    }
    message->answered.notify_all();
    gtk_widget_destroy(GTK_WIDGET(box));
}

static gboolean show_pending_message(gpointer data) {
    const auto& message = *static_cast<PendingMessageRef*>(data);
    GtkWidget* box = new_message_box(message->dialog);
    g_signal_connect_data(
        box, "response", G_CALLBACK(on_message_response), new PendingMessageRef(message),
        [](gpointer ref, GClosure*) { delete static_cast<PendingMessageRef*>(ref); }, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(box));
    return G_SOURCE_REMOVE;
}

// GTK is driven from one thread only. Before any window exists (start-up) the box runs its own
// modal loop here; while the window's loop runs (it owns the default context) the box is shown
// there, without blocking it, and this worker waits for the answer. A loop that ends first (the
// program is quitting) leaves nobody to answer: the box counts as not confirmed.
static std::optional<Result<bool>> gtk_message_dialog(const MessageDialog& dialog) {
    GMainContext* context = g_main_context_default();
    if (g_main_context_acquire(context)) {
        if (!start_gtk()) {
            g_main_context_release(context);
            return std::nullopt;
        }
        GtkWidget* box = new_message_box(dialog);
        const gint response = gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
        // Let the toolkit take the box off the screen before the caller goes on (or exits).
        while (gtk_events_pending()) gtk_main_iteration();
        g_main_context_release(context);
        return Result<bool>(response == GTK_RESPONSE_OK);
    }
    auto message = std::make_shared<PendingMessage>();
    message->dialog = dialog;
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, show_pending_message, new PendingMessageRef(message),
                               [](gpointer ref) { delete static_cast<PendingMessageRef*>(ref); });
    std::unique_lock lock(message->mutex);
    while (!message->answered.wait_for(lock, std::chrono::milliseconds(250), [&] { return message->done; })) {
        if (g_main_context_acquire(context)) {
            g_main_context_release(context);
            return Result<bool>(false);
        }
    }
    return Result<bool>(message->ok);
}

// GTK's patterns match letter case exactly; "*.[zZ][iI][pP]" lets "A.ZIP" through as well.
static std::string any_case_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            pattern += '[';
            pattern += core::text::ascii_lower(static_cast<char>(c));
            pattern += core::text::ascii_upper(static_cast<char>(c));
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

// The picker belongs to whichever of our windows has the focus, so it opens over it.
static GtkFileChooserNative* new_chooser(GtkFileChooserAction action, const std::string& title) {
    GtkWindow* parent = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        if (gtk_window_is_active(GTK_WINDOW(item->data))) {
            parent = GTK_WINDOW(item->data);
            break;
        }
    }
    g_list_free(toplevels);
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
    if (parent) gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    return chooser;
}

static void add_file_filters(GtkFileChooserNative* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions)
            gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), gtk_filter); // takes the filter
    }
}

static GtkFileChooserNative* new_open_chooser(const std::vector<FileFilter>& filters) {
    GtkFileChooserNative* chooser = new_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, {});
    add_file_filters(chooser, filters);
    return chooser;
}

// No folder of its own: the toolkit decides where it opens. A file that exists is replaced
// only once the user has agreed to it in the dialog.
static GtkFileChooserNative* new_save_chooser(const std::vector<FileFilter>& filters, const std::string& name) {
    GtkFileChooserNative* chooser = new_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, {});
    add_file_filters(chooser, filters);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (!name.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
    return chooser;
}

static GtkFileChooserNative* new_folder_chooser(const std::string& title, const std::string& start) {
    GtkFileChooserNative* chooser = new_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title);
    if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    return chooser;
}

static std::optional<std::string> chosen_file(GtkFileChooserNative* chooser, gint response) {
    if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    if (!name) return std::nullopt; // a location that is not a local file
    std::string path = name;
    g_free(name);
    return path;
}

// A folder comes back as a local path, or as the location GTK gave when it is none (a network
// share the file manager mounted); the command decides what a location is worth.
static std::optional<ChosenFolder> chosen_folder(GtkFileChooserNative* chooser, gint response) {
    if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
    if (auto path = chosen_file(chooser, response)) return ChosenFolder{std::move(*path), false};
    gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(chooser));
    if (!uri) return std::nullopt;
    ChosenFolder folder{uri, true};
    g_free(uri);
    return folder;
}

// A picker shown on the window's event loop for a worker that waits for its answer.
struct PendingPick {
    enum class Kind : std::uint8_t { OpenFile, Folder, SaveFile };
    Kind kind = Kind::OpenFile;
    std::vector<FileFilter> filters;
    std::string title;
    std::string start;
    std::string name; // the save dialog's proposed file name
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::optional<std::string> chosen;
    std::optional<ChosenFolder> chosen_folder;
};
using PendingPickRef = std::shared_ptr<PendingPick>;

static void on_pick_response(GtkNativeDialog* dialog, gint response, gpointer) {
    auto& pick = *static_cast<PendingPickRef*>(g_object_get_data(G_OBJECT(dialog), "quvix-pick"));
    auto* chooser = GTK_FILE_CHOOSER_NATIVE(dialog);
    std::optional<std::string> file;
    std::optional<ChosenFolder> folder;
    if (pick->kind == PendingPick::Kind::Folder)
        folder = chosen_folder(chooser, response);
    else
        file = chosen_file(chooser, response);
    {
        std::lock_guard lock(pick->mutex);
        pick->chosen = std::move(file);
        pick->chosen_folder = std::move(folder);
        pick->done = true;
    }
    pick->answered.notify_all();
    g_object_unref(dialog);
}

static gboolean show_pending_pick(gpointer data) {
    const auto& pick = *static_cast<PendingPickRef*>(data);
    GtkFileChooserNative* chooser =
        pick->kind == PendingPick::Kind::Folder     ? new_folder_chooser(pick->title, pick->start)
        : pick->kind == PendingPick::Kind::SaveFile ? new_save_chooser(pick->filters, pick->name)
                                                    : new_open_chooser(pick->filters);
    g_object_set_data_full(G_OBJECT(chooser), "quvix-pick", new PendingPickRef(pick),
                           [](gpointer ref) { delete static_cast<PendingPickRef*>(ref); });
    g_signal_connect(chooser, "response", G_CALLBACK(on_pick_response), nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return G_SOURCE_REMOVE;
}

// Posts the picker to the window's loop and waits for the user's answer. False when the
// loop ended first (the program is quitting): nobody will answer, so the worker is let go
// as if the user cancelled.
static bool await_pending_pick(GMainContext* context, const PendingPickRef& pick) {
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, show_pending_pick, new PendingPickRef(pick),
                               [](gpointer ref) { delete static_cast<PendingPickRef*>(ref); });
    std::unique_lock lock(pick->mutex);
    while (!pick->answered.wait_for(lock, std::chrono::milliseconds(250), [&] { return pick->done; })) {
        // The context is free again only once the window's loop has ended.
        if (g_main_context_acquire(context)) {
            g_main_context_release(context);
            return false;
        }
    }
    return true;
}

// GTK is driven from one thread only. While the window's loop runs (it owns the default
// context) the picker is shown there, without blocking it, and this worker waits for the
// answer; before any window exists the picker runs its own modal loop here.
static std::optional<Result<std::optional<std::string>>> gtk_open_file_dialog(const std::vector<FileFilter>& filters) {
    GMainContext* context = g_main_context_default();
    if (g_main_context_acquire(context)) {
        if (!start_gtk()) {
            g_main_context_release(context);
            return std::nullopt;
        }
        GtkFileChooserNative* chooser = new_open_chooser(filters);
        const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
        auto chosen = chosen_file(chooser, response);
        g_object_unref(chooser);
        while (gtk_events_pending()) gtk_main_iteration();
        g_main_context_release(context);
        return Result<std::optional<std::string>>(std::move(chosen));
    }
    auto pick = std::make_shared<PendingPick>();
    pick->filters = filters;
    if (!await_pending_pick(context, pick)) return Result<std::optional<std::string>>(std::nullopt);
    return Result<std::optional<std::string>>(std::move(pick->chosen));
}

// The folder picker belongs to the native window: shown on its loop while the window runs.
// Without one (the page in a plain browser, perhaps on another machine) there is nobody at
// this display to answer, and none is returned: the page asks for the folder to be typed.
static std::optional<Result<std::optional<ChosenFolder>>> gtk_folder_dialog(const std::string& title,
                                                                            const std::string& start) {
    GMainContext* context = g_main_context_default();
    if (g_main_context_acquire(context)) {
        g_main_context_release(context);
        return std::nullopt;
    }
    auto pick = std::make_shared<PendingPick>();
    pick->kind = PendingPick::Kind::Folder;
    pick->title = title;
    pick->start = start;
    if (!await_pending_pick(context, pick)) return Result<std::optional<ChosenFolder>>(std::nullopt);
    return Result<std::optional<ChosenFolder>>(std::move(pick->chosen_folder));
}

// The save dialog belongs to the native window, as the folder picker does: without one there may
// be nobody at this display, and none is returned (the page saves through the browser instead).
static std::optional<Result<std::optional<std::string>>> gtk_save_file_dialog(const std::vector<FileFilter>& filters,
                                                                              const std::string& default_name) {
    GMainContext* context = g_main_context_default();
    if (g_main_context_acquire(context)) {
        g_main_context_release(context);
        return std::nullopt;
    }
    auto pick = std::make_shared<PendingPick>();
    pick->kind = PendingPick::Kind::SaveFile;
    pick->filters = filters;
    pick->name = default_name;
    if (!await_pending_pick(context, pick)) return Result<std::optional<std::string>>(std::nullopt);
    return Result<std::optional<std::string>>(std::move(pick->chosen));
}

// The clipboard belongs to the window's loop, whose thread owns GTK: the text is set there and
// offered to the desktop's clipboard manager, so it outlives the program. Without a window's
// loop (the page in a plain browser) there is none, and the page copies with the browser's own.
struct PendingCopy {
    std::string text;
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::optional<std::string> error;
};
using PendingCopyRef = std::shared_ptr<PendingCopy>;

static std::optional<Result<void>> gtk_write_clipboard(const std::string& text) {
    GMainContext* context = g_main_context_default();
    if (g_main_context_acquire(context)) {
        g_main_context_release(context);
        return std::nullopt;
    }
    auto copy = std::make_shared<PendingCopy>();
    copy->text = text;
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto& pending = *static_cast<PendingCopyRef*>(data);
            std::optional<std::string> error;
            GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            if (!clipboard) {
                error = "this display has no clipboard";
            } else {
                gtk_clipboard_set_text(clipboard, pending->text.data(), static_cast<gint>(pending->text.size()));
                gtk_clipboard_store(clipboard);
            }
            {
                std::lock_guard lock(pending->mutex);
                pending->error = std::move(error);
                pending->done = true;
            }
            pending->answered.notify_all();
            return G_SOURCE_REMOVE;
        },
        new PendingCopyRef(copy), [](gpointer ref) { delete static_cast<PendingCopyRef*>(ref); });
    std::unique_lock lock(copy->mutex);
    while (!copy->answered.wait_for(lock, std::chrono::milliseconds(250), [&] { return copy->done; })) {
        // The context is free again only once the window's loop has ended: nothing copied.
        if (g_main_context_acquire(context)) {
            g_main_context_release(context);
            return Result<void>(std::unexpected(AppError::message("the window closed before the text was copied")));
        }
    }
    if (copy->error) return Result<void>(std::unexpected(AppError::message(*copy->error)));
    return Result<void>();
}

} // namespace quvix::platform

extern "C" __attribute__((visibility("default"))) const quvix::platform::detail::WindowModule* quvix_window_module() {
    static const quvix::platform::detail::WindowModule module{quvix::platform::detail::kWindowModuleAbi,
                                                              quvix::platform::make_webkit_host,
                                                              quvix::platform::gtk_message_dialog,
#ifdef QUVIX_HAVE_AYATANA
                                                              quvix::platform::detail::make_ayatana_tray_indicator,
#else
                                                              nullptr,
#endif
                                                              quvix::platform::gtk_open_file_dialog,
                                                              quvix::platform::gtk_folder_dialog,
                                                              quvix::platform::gtk_write_clipboard,
                                                              quvix::platform::gtk_save_file_dialog};
    return &module;
}
