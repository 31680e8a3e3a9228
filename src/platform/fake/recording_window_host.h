#pragma once
// A window host for tests: keeps the windows' visibility in memory, records every call,
// and runs posted tasks at once.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/native_window.h"

namespace quvix::platform {

class RecordingWindowHost final : public NativeWindowHost {
  public:
    Result<void> create_window(const NativeWindowOptions& options, const std::string& url) override;
    bool show(std::string_view label) override;
    bool hide(std::string_view label) override;
    bool minimize(std::string_view label) override;
    bool toggle_maximize(std::string_view label) override;
    std::optional<bool> is_maximized(std::string_view label) override;
    bool set_decorations(std::string_view label, bool decorations) override;
    bool set_skip_taskbar(std::string_view label, bool skip) override;
    std::vector<std::string> labels() override;
    std::optional<WindowGeometry> geometry(std::string_view label) override;
    bool restore_geometry(std::string_view label, const WindowGeometry& geometry) override;
    bool start_dragging(std::string_view label) override;
    bool request_close(std::string_view label) override;
    bool set_zoom(std::string_view label, double factor) override;
    std::vector<MonitorArea> monitors() override { return screens; }
    bool place(std::string_view label, int x, int y, int width, int height) override;
    std::optional<bool> is_fullscreen(std::string_view label) override;
    std::optional<bool> is_visible(std::string_view label) override;
    std::optional<bool> is_minimized(std::string_view label) override;
    std::optional<bool> is_focused(std::string_view label) override;
    std::optional<bool> is_resizable(std::string_view label) override;
    std::optional<double> scale_factor(std::string_view label) override;
    std::optional<WindowFrame> frame(std::string_view label) override;
    std::optional<MonitorArea> current_monitor(std::string_view label) override;
    bool set_inner_size(std::string_view label, int width, int height) override;
    bool move_outer(std::string_view label, int x, int y) override;
    Result<void*> webview_settings(std::string_view label) override {
        if (!webview_settings_object) return NativeWindowHost::webview_settings(label);
        return webview_settings_object;
    }
    void post(std::function<void()> task) override { task(); }
    void run() override {}
    void quit() override { quit_requested = true; }

    std::vector<NativeWindowOptions> created;
    std::set<std::string> visible;
    std::set<std::string> maximized;
    std::set<std::string> decorated;
    std::set<std::string> skip_taskbar;
    std::map<std::string, WindowGeometry> geometries; // as restored or set by a test
    std::vector<MonitorArea> screens;                 // none unless a test sets them
    std::set<std::string> fullscreen;
    std::set<std::string> minimized;  // minimised, until shown again
    std::set<std::string> focused;    // as a test sets them
    std::set<std::string> fixed_size; // windows that are not resizable
    double scale = 1;                 // every window's screen
    // A frame around every window: the outer size is the geometry's plus these.
    int frame_width = 0, frame_height = 0;
    void* webview_settings_object = nullptr; // none: the host reaches no platform web view
    std::vector<std::string> calls;          // "show main", "hide main", ...
    bool fail_show = false;                  // show answers false, as when the window is gone
    bool quit_requested = false;

  private:
    bool known(std::string_view label) const;
};

} // namespace quvix::platform
