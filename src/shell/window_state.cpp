/*
 * Window places travel between a JSON file and the host as a map from label to geometry. Reading
 * judges each entry alone and drops the ones that fail, so one bad entry does not cost the others.
 * Saving reads the file first, lays the host's current geometries over it and writes the whole map
 * back; restoring looks up one label and hands its geometry to the host. The fitting step never
 * touches the file: it works on the frame and monitor the host reports at that moment, so it
 * corrects a restored place only when it runs after the restore.
 */
#include "shell/window_state.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "config/atomic_write.h"
#include "core/codec/json.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "services/tray/tray_panel.h"
#include "shell/main_window.h"

namespace quvix::shell {
namespace {

constexpr std::string_view kTrayPanelLabel = "tray-panel";

// A coordinate far outside any desktop is a damaged file, not a place to move a window to.
constexpr long long kWindowStateCoordinateLimit = 1'000'000;

// The value is read as long long so that the range check comes before the narrowing to int. The
// limit itself passes: 1000000 is accepted, 1000001 is not. A number written as 10.0 is a float to
// the JSON library and is refused too.
std::optional<int> window_state_int(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    auto value = it->get<long long>();
    if (value < -kWindowStateCoordinateLimit || value > kWindowStateCoordinateLimit) return std::nullopt;
    return static_cast<int>(value);
}

// Negative x and y are valid, since a monitor left of or above the primary one has such
// coordinates. A missing "maximized" reads as false, but one of another type rejects the whole
// entry.
std::optional<platform::WindowGeometry> window_state_entry(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto x = window_state_int(value, "x");
    auto y = window_state_int(value, "y");
    auto width = window_state_int(value, "width");
    auto height = window_state_int(value, "height");
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    platform::WindowGeometry g{*x, *y, *width, *height, false};
    if (auto it = value.find("maximized"); it != value.end()) {
        if (!it->is_boolean()) return std::nullopt;
        g.maximized = it->get<bool>();
    }
    return g;
}

} // namespace

std::filesystem::path window_state_file(const std::filesystem::path& data_dir) {
    return data_dir / core::text::path_from_text(std::string(kWindowStateFileName));
}

bool window_state_kept(std::string_view label) { return label != kTrayPanelLabel; }

Result<WindowStates> read_window_states(const std::filesystem::path& file) {
    std::error_code ec;
    // With an error code, exists() reports a failed lookup as false instead of throwing, so that
    // case also gives an empty map.
    if (!std::filesystem::exists(file, ec)) return WindowStates{};
    auto root = config::load_json_value_file(file);
    if (!root) return std::unexpected(root.error());
    WindowStates states;
    // Well-formed JSON that is not an object gives an empty map; only a load failure is returned
    // as an error.
    if (!root->is_object()) return states;
    for (const auto& [label, value] : root->items()) {
        if (!window_state_kept(label)) continue;
        if (auto g = window_state_entry(value)) states.emplace(label, *g);
    }
    return states;
}

Result<void> write_window_states(const std::filesystem::path& file, const WindowStates& states) {
    Json root = Json::object();
    for (const auto& [label, g] : states) {
        // Filtered here as well as on reading, so a label that is not kept stays out of the file
        // even if the caller's map holds it.
        if (!window_state_kept(label)) continue;
        root[label] =
            Json{{"x", g.x}, {"y", g.y}, {"width", g.width}, {"height", g.height}, {"maximized", g.maximized}};
    }
    return config::write_json_file_sorted(file, root);
}

void save_window_state_before_exit(platform::NativeWindowHost& host, const std::filesystem::path& file) {
    auto log = core::log::log_target("quvix_lib");
    // Windows closed during this run keep the place they had; a damaged file is replaced.
    WindowStates states = read_window_states(file).value_or(WindowStates{});
    for (const auto& label : host.labels()) {
        if (!window_state_kept(label)) continue;
        auto g = host.geometry(label);
        // A window without a positive size leaves the entry read from the file in place; storing 0
        // by 0 would lose it, because the next read drops such sizes.
        if (g && g->width > 0 && g->height > 0) states[label] = *g;
    }
    if (auto r = write_window_states(file, states); !r) {
        log->error("退出前保存窗口状态失败: {}", r.error().display());
        return;
    }
    log->info("已在退出前保存窗口状态");
}

void restore_window_state(platform::NativeWindowHost& host, const platform::NativeWindowOptions& options,
                          const std::filesystem::path& file) {
    if (!window_state_kept(options.label)) return;
    auto states = read_window_states(file);
    if (!states) {
        core::log::log_target("quvix_lib")
            ->warn("窗口状态文件无法读取，使用默认窗口大小: {}", states.error().display());
        return;
    }
    auto it = states->find(options.label);
    if (it == states->end()) return;
    platform::WindowGeometry g = it->second;
    // A kept width of 500 with a minimum of 900 becomes 900; the position stays as it was.
    g.width = std::max(g.width, options.min_width);
    g.height = std::max(g.height, options.min_height);
    host.restore_geometry(options.label, g);
}

void fit_window_to_screen(platform::NativeWindowHost& host) {
    // A maximised or full-screen window fills its screen by its own rule; a query that fails
    // counts as "no".
    if (host.is_maximized(kMainWindowLabel).value_or(false)) return;
    if (host.is_fullscreen(kMainWindowLabel).value_or(false)) return;
    const auto frame = host.frame(kMainWindowLabel);
    if (!frame) return;
    std::optional<platform::MonitorArea> on = host.current_monitor(kMainWindowLabel);
    if (!on) {
        for (const auto& m : host.monitors())
            if (m.primary) on = m;
    }
    if (!on) return;
    const services::tray::FitRect outer{frame->x, frame->y, frame->outer_width, frame->outer_height};
    const services::tray::FitRect work{on->work_x, on->work_y, on->work_width, on->work_height};
    auto fit = services::tray::fit_window_rect(outer, frame->inner_width, frame->inner_height, work);
    // No result means there is nothing to correct, so neither the log line nor the host calls
    // below happen.
    if (!fit) return;
    auto rect = [](const services::tray::FitRect& r) {
        return fmt::format("Rect {{ x: {}, y: {}, width: {}, height: {} }}", r.x, r.y, r.width, r.height);
    };
    core::log::log_target("quvix_lib::window_fit")
        ->info("主窗口超出显示器工作区，已收回: {} -> {} (工作区 {})", rect(outer), rect(fit->outer), rect(work));
    // The inner size carries the change, so the outer one comes out right whatever the frame.
    if (fit->inner_size)
        (void)host.set_inner_size(kMainWindowLabel, static_cast<int>(fit->inner_size->first),
                                  static_cast<int>(fit->inner_size->second));
    (void)host.move_outer(kMainWindowLabel, static_cast<int>(fit->outer.x), static_cast<int>(fit->outer.y));
}

} // namespace quvix::shell
