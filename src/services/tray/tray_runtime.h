#pragma once
// The tray's process-wide state: switch problems, the latest notice, the navigation waiting
// for the main window, the model snapshot, the lightweight flag and the panel's slots. One
// object per application (tests get a fresh one with each application); every slot has its
// own mutex, held only for a copy or a replace, never while another is taken.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "records/app_type.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::services::tray {

struct TrayProblem {
    std::string reason;
    AppType app{};
    bool operator==(const TrayProblem&) const = default;
};

enum class TrayNoticeKind : std::uint8_t { Switched, ProjectApplied };

struct TrayNotice {
    TrayNoticeKind kind = TrayNoticeKind::Switched;
    AppType app{};
    std::string name;
    bool operator==(const TrayNotice&) const = default;
};

// What the tray asks the main window's page to show; absent keys are left out of the JSON.
struct TrayNavigation {
    std::optional<std::string> app;
    std::optional<std::string> section;
    std::optional<std::string> intent;
    std::optional<std::string> providerId;
    bool operator==(const TrayNavigation&) const = default;
};
Json to_json(const TrayNavigation& navigation);

// The last placement of the panel, as the page receives it (its texts are added when sent).
struct TrayPanelPlacement {
    std::uint64_t seq = 0;
    double scaleFactor = 1;
    std::string side;
    std::string edge;
    double boundsTop = 0;
    double boundsBottom = 0;
    double mainWidth = 0;
    double subWidth = 0;
    // Not sent: where the layout step anchors the window.
    double anchor_x = 0;
    double anchor_y = 0;
    // The tray language of the show: its texts stay those the page was first sent.
    std::string language;
    bool operator==(const TrayPanelPlacement&) const = default;
};

struct PanelRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PanelRect&) const = default;
};

enum class PanelTheme : std::uint8_t { Unknown, Light, Dark, System };

class TrayRuntime {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kNoticeLifetime{120};

    // ---- problems: at most one per app, in order of the latest failure
    void update_tray_state_registry(AppType app, std::string reason);
    bool clear_tray_problem(AppType app);
    std::vector<TrayProblem> problems() const;

    // ---- the latest notice
    void record_tray_action_time(TrayNotice notice, Clock::time_point now = Clock::now());
    void mark_tray_notice_seen();
    // The notice while current; a seen or expired one is dropped from the slot instead.
    std::optional<TrayNotice> current_tray_notice(Clock::time_point now = Clock::now());

    // ---- the navigation waiting for the page
    void store_pending_tray_navigation(TrayNavigation navigation);
    std::optional<TrayNavigation> take_pending_tray_navigation();

    // ---- lightweight mode
    bool lightweight() const { return m_lightweight.load(); }
    void set_lightweight(bool on) { m_lightweight.store(on); }

    // ---- debounced submenu retitling: true when this call scheduled it
    bool claim_retitle() { return !m_retitle_pending.exchange(true); }
    void release_retitle() { m_retitle_pending.store(false); }

    // ---- the merged menu rebuild after a quota was stored: true when this call scheduled it

    // ---- panel slots
    std::optional<TrayPanelPlacement> placement() const;
    void store_placement(TrayPanelPlacement placement);
    std::uint64_t next_show() { return ++m_show_counter; }
    std::uint64_t shows() const { return m_show_counter.load(); }
    std::atomic<bool>& region_pending() { return m_region_pending; }
    // True when `rect` differs from the one last applied (or none was); records it.
    bool record_applied_rect(const PanelRect& rect);
    void clear_applied_rect();
    // True when `theme` differs from the last applied one; records it.
    bool record_theme(PanelTheme theme);
    void reset_theme();
    void mark_hidden_on_focus_loss(Clock::time_point now = Clock::now());
    std::optional<Clock::time_point> take_hidden_at();

    // The change throttle: what to do with a change notification at `now`. Emit now, emit
    // after the returned delay (the caller schedules it and calls `finish_delayed_emission`),
    // or nothing (one is already pending).
    struct ThrottleDecision {
        enum class Kind : std::uint8_t { EmitNow, EmitLater, Absorbed } kind = Kind::EmitNow;
        std::chrono::milliseconds delay{0};
    };
    static constexpr std::chrono::milliseconds kChangeInterval{250};
    ThrottleDecision throttle_change(Clock::time_point now = Clock::now());
    void finish_delayed_emission(Clock::time_point now = Clock::now());

    // ---- background refresh bookkeeping
    // True when the current-provider refresh may run at `now` (and records it).
    bool claim_current_refresh(Clock::time_point now = Clock::now());
    // Whether an automatic refresh of (app, provider) is due; records the start when it is.
    bool claim_auto_refresh(AppType app, const std::string& provider_id, std::chrono::seconds interval,
                            bool cache_has_result, Clock::time_point now = Clock::now());
    // True when the pointer arriving at the icon may start the hover refresh at `now`: none
    // ran yet, or the last one is at least a whole second old (and then `now` is recorded).
    bool claim_hover_refresh(Clock::time_point now = Clock::now());

  private:
    mutable std::mutex m_problems_mutex;
    std::vector<TrayProblem> m_problems;

    struct StoredNotice {
        TrayNotice notice;
        Clock::time_point at;
        bool seen = false;
    };
    std::mutex m_notice_mutex;
    std::optional<StoredNotice> m_notice;

    std::mutex m_navigation_mutex;
    std::optional<TrayNavigation> m_navigation;

    std::atomic<bool> m_lightweight{false};
    std::atomic<bool> m_retitle_pending{false};

    mutable std::mutex m_placement_mutex;
    std::optional<TrayPanelPlacement> m_placement;
    std::atomic<std::uint64_t> m_show_counter{0};
    std::atomic<bool> m_region_pending{false};
    std::mutex m_rect_mutex;
    std::optional<PanelRect> m_applied_rect;
    std::mutex m_theme_mutex;
    PanelTheme m_theme = PanelTheme::Unknown;
    std::mutex m_hidden_mutex;
    std::optional<Clock::time_point> m_hidden_at;
    std::mutex m_throttle_mutex;
    bool m_change_pending = false;
    std::optional<Clock::time_point> m_last_change;

    std::mutex m_current_refresh_mutex;
    std::optional<Clock::time_point> m_last_current_refresh;
    std::mutex m_hover_refresh_mutex;
    std::optional<Clock::time_point> m_last_hover_refresh;
    std::mutex m_auto_refresh_mutex;
    std::map<std::pair<AppType, std::string>, Clock::time_point> m_auto_refresh;
};

// The application's tray state, made on first use.
TrayRuntime& tray_runtime(app::Application& app);

// Drops the keys an older tray kept in `app`'s entry of the live-state journal ("mode",
// "attached", "proxy_route", "contract", "stack"), everything else of the entry kept, and saves
// the journal, under the journal's own lock. A journal that cannot be loaded or saved is the
// error.
Result<void> remove_legacy_tray_state(AppType app);

} // namespace quvix::services::tray
