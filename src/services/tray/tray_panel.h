#pragma once
// The tray panel: the small web window that shows the tray's model as cards. Its state
// record (what the page draws), its placement next to the tray icon, the layout the page
// reports back, its texts, and the window's life (created on demand, hidden on focus loss,
// released in lightweight mode).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/tray_panel_layout.h"
#include "services/tray/tray_model.h"
#include "services/tray/tray_runtime.h"
#include "services/tray/tray_windows.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::services::tray {

// ---- state record ------------------------------------------------------------------------

// The card of one app, as the page receives it; `build_tray_panel_state` writes the JSON.
Result<Json> build_tray_panel_state(app::Application& app, const app::AppState& state);
// One quota block: lines, the unavailability note, the reset credits.
Json build_tray_panel_quota(const TrayTexts& texts, const TrayQuota& quota, std::optional<std::size_t> reset_credits);

// A submenu's entries turned into panel rows; `header` receives the heading entry's text.
// `provider_json(provider id)` gives the details of a provider row, none when the app has no
// such provider.
struct TrayPanelRows {
    Json rows = Json::array();
    std::optional<std::string> header;
};
TrayPanelRows tray_panel_rows(AppType app, const std::vector<TrayMenuItem>& items,
                              const std::function<std::optional<Json>(const std::string&)>& provider_json);

// ---- placement ----------------------------------------------------------------------------

// The panel's 16 texts in the tray language (exact "zh-TW"; two-letter en, tr, ru, ko, ja;
// anything else Simplified Chinese).
Json tray_panel_texts(std::string_view language);

// The placement for an icon rectangle (physical pixels) on `monitor`; `seq` is this show's.
TrayPanelPlacement compute_tray_panel_placement(const TrayMonitor& monitor, double x, double y, double w, double h,
                                                std::uint64_t seq);
// The monitor holding the rectangle's centre, else the first listed; none without monitors.
std::optional<TrayMonitor> monitor_for_icon(const std::vector<TrayMonitor>& monitors,
                                            const std::optional<TrayMonitor>& primary, double x, double y, double w,
                                            double h);
Json to_json(const TrayPanelPlacement& placement, std::string_view language);

// ---- layout --------------------------------------------------------------------------------

// The one rounded rectangle around the cards (logical pixels) that the panel is clipped to,
// in the client's physical pixels at `scale`: right and bottom one past, corners of twice the
// panel's radius. None without cards.
std::optional<TrayPanelRegion> tray_panel_region(const std::vector<CardRect>& cards, double scale);

// ---- the window ------------------------------------------------------------------------------

void show_tray_panel_at(app::Application& app, double x, double y, double w, double h);
void toggle_tray_panel_at_icon(app::Application& app, double x, double y, double w, double h);
void open_tray_panel_from_menu(app::Application& app);
void hide_tray_panel(app::Application& app);
// The panel lost the focus: hidden, and the instant kept so the same click does not reopen it.
void tray_panel_focus_lost(app::Application& app);
void notify_tray_panel_changed(app::Application& app);
void release_tray_panel_in_lightweight(app::Application& app);
void apply_tray_panel_layout(app::Application& app, const PanelLayout& layout);
// The placement while the panel is visible or a show is pending; else null.
Json tray_panel_placement_json(app::Application& app);

// ---- window fitting ---------------------------------------------------------------------------

struct FitRect {
    std::int64_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const FitRect&) const = default;
};
// Where a window of `outer` must go to lie inside `work`: none when it already does. The new
// inner size follows from the frame's thickness.
struct WindowFit {
    FitRect outer;
    std::optional<std::pair<std::int64_t, std::int64_t>> inner_size; // set when the size changes
};
std::optional<WindowFit> fit_window_rect(const FitRect& outer, std::int64_t inner_width, std::int64_t inner_height,
                                         const FitRect& work);

} // namespace quvix::services::tray
