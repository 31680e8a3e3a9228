/*
 * Plays a window system out of plain sets and maps keyed by window label. create_window makes a
 * label known; the methods that take a label look it up and answer false or nullopt if it was
 * never created. Methods that act write their line into calls before that check, so refused
 * requests are in the log too, while queries leave no line. Nothing here locks, so calls must come
 * from one thread at a time.
 */
#include "platform/fake/recording_window_host.h"

#include <algorithm>

#include <fmt/format.h>

namespace quvix::platform {

Result<void> RecordingWindowHost::create_window(const NativeWindowOptions& options, const std::string& url) {
    calls.push_back("create " + options.label + " " + url);
    created.push_back(options);
    if (options.visible) visible.insert(options.label);
    if (options.decorations) decorated.insert(options.label);
    return {};
}

// No method here takes an entry out of created, so a label stays known after hide or
// request_close.
bool RecordingWindowHost::known(std::string_view label) const {
    return std::any_of(created.begin(), created.end(), [&](const auto& o) { return o.label == label; });
}

bool RecordingWindowHost::show(std::string_view label) {
    calls.push_back("show " + std::string(label));
    // fail_show refuses before any state changes, so the window keeps its visible and minimised
    // state.
    if (fail_show || !known(label)) return false;
    visible.insert(std::string(label));
    minimized.erase(std::string(label));
    return true;
}

bool RecordingWindowHost::hide(std::string_view label) {
    calls.push_back("hide " + std::string(label));
    if (!known(label)) return false;
    visible.erase(std::string(label));
    return true;
}

bool RecordingWindowHost::minimize(std::string_view label) {
    calls.push_back("minimize " + std::string(label));
    if (!known(label)) return false;
    minimized.insert(std::string(label));
    return true;
}

bool RecordingWindowHost::toggle_maximize(std::string_view label) {
    calls.push_back("toggle_maximize " + std::string(label));
    if (!known(label)) return false;
    std::string l(label);
    // erase returns how many entries it removed: 0 means the window was not maximised, so it
    // becomes so; 1 means it was, and now it is not.
    if (!maximized.erase(l)) maximized.insert(l);
    return true;
}

std::optional<bool> RecordingWindowHost::is_maximized(std::string_view label) {
    // nullopt keeps an unknown window apart from a known one that is not maximised.
    if (!known(label)) return std::nullopt;
    return maximized.contains(std::string(label));
}

bool RecordingWindowHost::set_decorations(std::string_view label, bool decorations) {
    calls.push_back(fmt::format("set_decorations {} {}", label, decorations));
    if (!known(label)) return false;
    if (decorations)
        decorated.insert(std::string(label));
    else
        decorated.erase(std::string(label));
    return true;
}

bool RecordingWindowHost::set_skip_taskbar(std::string_view label, bool skip) {
    calls.push_back(fmt::format("set_skip_taskbar {} {}", label, skip));
    if (!known(label)) return false;
    if (skip)
        skip_taskbar.insert(std::string(label));
    else
        skip_taskbar.erase(std::string(label));
    return true;
}

std::vector<std::string> RecordingWindowHost::labels() {
    // The set drops repeats, as created may hold a label twice, and gives the labels in sorted
    // order.
    std::set<std::string> out;
    for (const auto& o : created) out.insert(o.label);
    return {out.begin(), out.end()};
}

std::optional<WindowGeometry> RecordingWindowHost::geometry(std::string_view label) {
    if (!known(label)) return std::nullopt;
    WindowGeometry g;
    if (auto it = geometries.find(std::string(label)); it != geometries.end()) {
        g = it->second;
    } else {
        // Only the size is taken from the creation options; the position keeps the defaults of
        // WindowGeometry. If a label was created twice, the last creation wins, as the loop runs
        // on.
        for (const auto& o : created)
            if (o.label == label) g.width = o.width, g.height = o.height;
    }
    // The maximized set has the last word over the stored flag: after a restore with maximized
    // true and one toggle_maximize, the answer is false.
    g.maximized = maximized.contains(std::string(label));
    return g;
}

bool RecordingWindowHost::restore_geometry(std::string_view label, const WindowGeometry& geometry) {
    calls.push_back(fmt::format("restore_geometry {} {},{} {}x{}{}", label, geometry.x, geometry.y, geometry.width,
                                geometry.height, geometry.maximized ? " maximized" : ""));
    if (!known(label)) return false;
    geometries[std::string(label)] = geometry;
    // The set must follow the flag, because geometry and is_maximized read the set.
    if (geometry.maximized)
        maximized.insert(std::string(label));
    else
        maximized.erase(std::string(label));
    return true;
}

// Places the window as a host would, so a later geometry call reads the new place.
bool RecordingWindowHost::place(std::string_view label, int x, int y, int width, int height) {
    calls.push_back(fmt::format("place {} {},{} {}x{}", label, x, y, width, height));
    if (!known(label)) return false;
    auto& g = geometries[std::string(label)];
    g.x = x, g.y = y, g.width = width, g.height = height;
    return true;
}

std::optional<bool> RecordingWindowHost::is_fullscreen(std::string_view label) {
    if (!known(label)) return std::nullopt;
    return fullscreen.contains(std::string(label));
}

std::optional<bool> RecordingWindowHost::is_visible(std::string_view label) {
    if (!known(label)) return std::nullopt;
    return visible.contains(std::string(label));
}

std::optional<bool> RecordingWindowHost::is_minimized(std::string_view label) {
    if (!known(label)) return std::nullopt;
    return minimized.contains(std::string(label));
}

std::optional<bool> RecordingWindowHost::is_focused(std::string_view label) {
    if (!known(label)) return std::nullopt;
    return focused.contains(std::string(label));
}

std::optional<bool> RecordingWindowHost::is_resizable(std::string_view label) {
    if (!known(label)) return std::nullopt;
    // Resizable is the default: just the labels a test puts into fixed_size answer false.
    return !fixed_size.contains(std::string(label));
}

std::optional<double> RecordingWindowHost::scale_factor(std::string_view label) {
    if (!known(label)) return std::nullopt;
    return scale;
}

// The geometry is the window's inner area; the frame lies around it, its top-left corner
// where the geometry's is.
std::optional<WindowFrame> RecordingWindowHost::frame(std::string_view label) {
    auto g = geometry(label);
    if (!g) return std::nullopt;
    // With a geometry of 10,20 800x600 and a frame of 16 by 40, the outer size is 816x640 and the
    // inner size stays 800x600.
    return WindowFrame{g->x, g->y, g->width + frame_width, g->height + frame_height, g->width, g->height};
}

std::optional<MonitorArea> RecordingWindowHost::current_monitor(std::string_view label) {
    auto g = geometry(label);
    if (!g) return std::nullopt;
    // The window's top-left corner picks the screen, with right and bottom edges excluded: for
    // screens from 0 to 1920 and 1920 to 3840, x 1919 is on the first and 1920 on the second. The
    // first match wins where screens overlap.
    for (const auto& m : screens)
        if (m.x <= g->x && g->x < m.x + m.width && m.y <= g->y && g->y < m.y + m.height) return m;
    return std::nullopt;
}

bool RecordingWindowHost::set_inner_size(std::string_view label, int width, int height) {
    calls.push_back(fmt::format("set_inner_size {} {}x{}", label, width, height));
    if (!known(label)) return false;
    auto& g = geometries[std::string(label)];
    g.width = width, g.height = height;
    return true;
}

bool RecordingWindowHost::move_outer(std::string_view label, int x, int y) {
    calls.push_back(fmt::format("move_outer {} {},{}", label, x, y));
    if (!known(label)) return false;
    auto& g = geometries[std::string(label)];
    // The frame starts at the geometry's corner, so the outer position is stored unchanged.
    g.x = x, g.y = y;
    return true;
}

bool RecordingWindowHost::set_zoom(std::string_view label, double factor) {
    calls.push_back(fmt::format("set_zoom {} {}", label, factor));
    return known(label);
}

bool RecordingWindowHost::start_dragging(std::string_view label) {
    calls.push_back("start_dragging " + std::string(label));
    return known(label);
}

bool RecordingWindowHost::request_close(std::string_view label) {
    // Asking changes no window state: the window stays known and as visible as before.
    calls.push_back("request_close " + std::string(label));
    return known(label);
}

} // namespace quvix::platform
