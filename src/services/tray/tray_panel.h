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

// The records the panel's page receives, written as JSON objects with the keys in field order;
// an absent optional value is written as null.
struct TrayPanelQuotaLine {
    std::string text;
    std::optional<double> left; // percent remaining; never a non-finite value
    bool warn = false;
    std::optional<std::string> resetsAt;
    std::optional<std::string> emphasis;
    bool operator==(const TrayPanelQuotaLine&) const = default;
};
struct TrayPanelQuota {
    std::vector<TrayPanelQuotaLine> lines;
    std::optional<std::string> note;
    std::optional<std::uint64_t> resetCredits;
    bool operator==(const TrayPanelQuota&) const = default;
};
struct TrayPanelProvider {
    std::string name;
    std::optional<std::string> hint;
    std::optional<std::string> icon;
    std::optional<std::string> iconColor;
    std::optional<TrayPanelQuota> quota;
    bool operator==(const TrayPanelProvider&) const = default;
};
struct TrayPanelRow {
    std::string kind;
    std::string id;
    std::string text;
    bool enabled = false;
    bool checked = false;
    std::optional<TrayPanelProvider> provider;
    bool operator==(const TrayPanelRow&) const = default;
};
struct TrayPanelProblem {
    std::string id;
    std::string text;
    bool operator==(const TrayPanelProblem&) const = default;
};
struct TrayPanelApp {
    std::string app;
    std::string name;
    std::optional<std::string> current;
    std::string mode;
    std::string modeKind;
    std::optional<std::string> header;
    std::optional<std::string> attention;
    std::optional<TrayPanelQuota> quota;
    std::optional<std::string> addId;
    std::string addText;
    std::vector<TrayPanelRow> rows;
    bool operator==(const TrayPanelApp&) const = default;
};
struct TrayPanelState {
    std::vector<TrayPanelProblem> problems;
    std::optional<std::string> feedback;
    std::vector<TrayPanelApp> apps;
    bool lightweight = false;
    std::optional<std::string> quitHint;
    bool operator==(const TrayPanelState&) const = default;
};

// The whole view the page draws, one card per visible app in tray order.
Result<TrayPanelState> build_tray_panel_state(app::Application& app, const app::AppState& state);
// One quota block: lines, the unavailability note, the reset credits.
TrayPanelQuota build_tray_panel_quota(const TrayTexts& texts, const TrayQuota& quota,
                                      std::optional<std::size_t> reset_credits);

// A submenu's entries turned into panel rows; `header` receives the heading entry's text.
// `provider_of(provider id)` gives the details of a provider row, none when the app has no
// such provider.
struct TrayPanelRows {
    std::vector<TrayPanelRow> rows;
    std::optional<std::string> header;
};
TrayPanelRows tray_panel_row(AppType app, const std::vector<TrayMenuItem>& items,
                             const std::function<std::optional<TrayPanelProvider>(const std::string&)>& provider_of);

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

// Logical pixels at `scale` as whole physical pixels: halves away from zero, out of range
// saturates, not a number is 0.
std::int32_t tray_panel_pixels(double value, double scale);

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

namespace quvix::core::codec {

#define QUVIX_TRAY_PANEL_CODEC(Type)                                                                                   \
    template <> struct Codec<services::tray::Type> {                                                                   \
        static ReadResult<services::tray::Type> read(const Json& v);                                                   \
        static Json write(const services::tray::Type& v);                                                              \
    };
QUVIX_TRAY_PANEL_CODEC(TrayPanelQuotaLine)
QUVIX_TRAY_PANEL_CODEC(TrayPanelQuota)
QUVIX_TRAY_PANEL_CODEC(TrayPanelProvider)
QUVIX_TRAY_PANEL_CODEC(TrayPanelRow)
QUVIX_TRAY_PANEL_CODEC(TrayPanelProblem)
QUVIX_TRAY_PANEL_CODEC(TrayPanelApp)
QUVIX_TRAY_PANEL_CODEC(TrayPanelState)
#undef QUVIX_TRAY_PANEL_CODEC

} // namespace quvix::core::codec
