/*
 * Keeps the tray's in-memory state in small independent slots and decides whether timed work may
 * run now. Writers replace a slot's value and readers get copies, so the locked data itself never
 * leaves the object. The take methods empty their slot as they read it, while the claim and
 * throttle methods test and stamp a time under one lock, so two threads racing for the same turn
 * can't both win it. Callers reach the shared object through tray_runtime, which creates it on
 * first use.
 */
#include "services/tray/tray_runtime.h"

#include <algorithm>

#include "app/application.h"
#include "live/live_engine.h"
#include "live/live_state.h"

namespace quvix::services::tray {

Json to_json(const TrayNavigation& n) {
    // Absent keys are left out: the page tells a navigation's kind by the keys it carries.
    static const core::codec::RecordCodec<TrayNavigation> codec = [] {
        using R = TrayNavigation;
        using core::codec::Omit;
        core::codec::RecordCodec<R> c("TrayNavigation");
        c.optional("app", &R::app, Omit::IfNone)
            .optional("section", &R::section, Omit::IfNone)
            .optional("intent", &R::intent, Omit::IfNone)
            .optional("providerId", &R::providerId, Omit::IfNone);
        return c;
    }();
    return codec.write(n);
}

void TrayRuntime::update_tray_state_registry(AppType app, std::string reason) {
    std::lock_guard lock(m_problems_mutex);
    // Erasing before appending keeps one entry per app and moves a repeated failure to the end:
    // Codex, Gemini CLI, then Codex again leaves Gemini CLI, Codex.
    std::erase_if(m_problems, [&](const TrayProblem& p) { return p.app == app; });
    m_problems.push_back({std::move(reason), app});
}

bool TrayRuntime::clear_tray_problem(AppType app) {
    std::lock_guard lock(m_problems_mutex);
    return std::erase_if(m_problems, [&](const TrayProblem& p) { return p.app == app; }) > 0;
}

std::vector<TrayProblem> TrayRuntime::problems() const {
    std::lock_guard lock(m_problems_mutex);
    return m_problems;
}

void TrayRuntime::record_tray_action_time(TrayNotice notice, Clock::time_point now) {
    std::lock_guard lock(m_notice_mutex);
    // The new notice starts unseen even if the one it replaces was already seen, and its lifetime
    // counts from `now`.
    m_notice = StoredNotice{std::move(notice), now, false};
}

void TrayRuntime::mark_tray_notice_seen() {
    std::lock_guard lock(m_notice_mutex);
    if (m_notice) m_notice->seen = true;
}

std::optional<TrayNotice> TrayRuntime::current_tray_notice(Clock::time_point now) {
    std::lock_guard lock(m_notice_mutex);
    if (!m_notice) return std::nullopt;
    // The limit itself counts as expired: a notice recorded at 0 s is still returned at 119 s and
    // dropped at 120 s.
    if (m_notice->seen || now - m_notice->at >= kNoticeLifetime) {
        m_notice.reset();
        return std::nullopt;
    }
    return m_notice->notice;
}

void TrayRuntime::store_pending_tray_navigation(TrayNavigation navigation) {
    std::lock_guard lock(m_navigation_mutex);
    // A navigation that nobody has taken yet is overwritten; there is no queue.
    m_navigation = std::move(navigation);
}

std::optional<TrayNavigation> TrayRuntime::take_pending_tray_navigation() {
    std::lock_guard lock(m_navigation_mutex);
    // Reading and emptying under one lock means a stored navigation is handed out once, even to
    // two simultaneous callers.
    return std::exchange(m_navigation, std::nullopt);
}

std::optional<TrayPanelPlacement> TrayRuntime::placement() const {
    std::lock_guard lock(m_placement_mutex);
    return m_placement;
}

void TrayRuntime::store_placement(TrayPanelPlacement placement) {
    std::lock_guard lock(m_placement_mutex);
    m_placement = std::move(placement);
}

bool TrayRuntime::record_applied_rect(const PanelRect& rect) {
    std::lock_guard lock(m_rect_mutex);
    // The comparison of the doubles is exact, so the smallest shift counts as a change.
    const bool changed = !m_applied_rect || !(*m_applied_rect == rect);
    m_applied_rect = rect;
    return changed;
}

void TrayRuntime::clear_applied_rect() {
    std::lock_guard lock(m_rect_mutex);
    m_applied_rect.reset();
}

bool TrayRuntime::record_theme(PanelTheme theme) {
    std::lock_guard lock(m_theme_mutex);
    if (m_theme == theme) return false;
    m_theme = theme;
    return true;
}

void TrayRuntime::reset_theme() {
    std::lock_guard lock(m_theme_mutex);
    // After this, recording Light, Dark or System reports a change even if that theme was the last
    // one applied.
    m_theme = PanelTheme::Unknown;
}

void TrayRuntime::mark_hidden_on_focus_loss(Clock::time_point now) {
    std::lock_guard lock(m_hidden_mutex);
    m_hidden_at = now;
}

std::optional<TrayRuntime::Clock::time_point> TrayRuntime::take_hidden_at() {
    std::lock_guard lock(m_hidden_mutex);
    return std::exchange(m_hidden_at, std::nullopt);
}

TrayRuntime::ThrottleDecision TrayRuntime::throttle_change(Clock::time_point now) {
    std::lock_guard lock(m_throttle_mutex);
    // The emission already scheduled will cover this change too, so a burst yields one delayed
    // emission.
    if (m_change_pending) return {ThrottleDecision::Kind::Absorbed, {}};
    if (m_last_change) {
        const auto since = now - *m_last_change;
        if (since < kChangeInterval) {
            m_change_pending = true;
            // Rounding up keeps the delay from ending inside the interval: 100 ms after the last
            // emission gives 150 ms, and 99.5 ms gives 151 ms. A negative age would otherwise
            // stretch the delay, so it is capped at the full interval.
            const auto rest = since.count() < 0 ? kChangeInterval
                                                : std::chrono::ceil<std::chrono::milliseconds>(kChangeInterval - since);
            return {ThrottleDecision::Kind::EmitLater, rest};
        }
    }
    m_last_change = now;
    return {ThrottleDecision::Kind::EmitNow, {}};
}

void TrayRuntime::finish_delayed_emission(Clock::time_point now) {
    std::lock_guard lock(m_throttle_mutex);
    // Until this runs, throttle_change absorbs every change, so a caller told EmitLater must
    // always get here.
    m_change_pending = false;
    m_last_change = now;
}

bool TrayRuntime::claim_current_refresh(Clock::time_point now) {
    std::lock_guard lock(m_current_refresh_mutex);
    if (m_last_current_refresh) {
        const auto since = now - *m_last_current_refresh;
        if (since < std::chrono::seconds(10)) return false; // also a clock that went backwards
    }
    m_last_current_refresh = now;
    return true;
}

bool TrayRuntime::claim_auto_refresh(AppType app, const std::string& provider_id, std::chrono::seconds interval,
                                     bool cache_has_result, Clock::time_point now) {
    std::lock_guard lock(m_auto_refresh_mutex);
    auto key = std::make_pair(app, provider_id);
    auto it = m_auto_refresh.find(key);
    if (it == m_auto_refresh.end()) {
        // The first sighting is stamped even when a cached result makes the answer false, so the
        // interval then runs from this moment rather than from the age of the cached result.
        m_auto_refresh.emplace(std::move(key), now);
        return !cache_has_result;
    }
    if (now - it->second < interval) return false;
    it->second = now;
    return true;
}

bool TrayRuntime::claim_hover_refresh(Clock::time_point now) {
    std::lock_guard lock(m_hover_refresh_mutex);
    // A clock that went backwards counts as less than a second: the stamp only moves forward.
    if (m_last_hover_refresh && now - *m_last_hover_refresh < std::chrono::seconds(1)) return false;
    m_last_hover_refresh = now;
    return true;
}

TrayRuntime& tray_runtime(app::Application& app) {
    // Two first callers may both make one; `manage` keeps the first and both read it back.
    if (auto* runtime = app.try_state<TrayRuntime>()) return *runtime;
    app.manage<TrayRuntime>(std::make_shared<TrayRuntime>());
    return *app.try_state<TrayRuntime>();
}

Result<void> remove_legacy_tray_state(AppType app) {
    static const std::vector<std::string> kLegacyKeys{"mode", "attached", "proxy_route", "contract", "stack"};
    return live::remove_live_entry_keys(live::quvix_data_dir(), std::string(app_type_as_str(app)), kLegacyKeys);
}

} // namespace quvix::services::tray
