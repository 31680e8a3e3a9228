#include "services/tray/tray_compat.h"

#include "app/application.h"
#include "services/tray/tray_actions.h"
#include "services/tray/tray_menu.h"
#include "services/tray/tray_panel.h"
#include "services/tray/tray_runtime.h"
#include "settings/store.h"

namespace quvix::tray {

bool TrayCompat::admit_right_click(Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    const bool admit = !m_last_right || now - *m_last_right >= std::chrono::milliseconds(300);
    m_last_right = now;
    return admit;
}

TrayCompatOutcome TrayCompat::on_message(std::uint32_t message, std::intptr_t lparam,
                                         const std::function<bool()>& icon_rect_known, Clock::time_point now) {
    using Kind = TrayCompatOutcome::Kind;
    if (message == kWmContextMenu) {
        if (admit_right_click(now)) return {Kind::Click, TrayCompatButton::Right};
        return {Kind::Swallow, TrayCompatButton::Right};
    }
    if (message != kTrayNotifyMessage || (lparam != kWmLButtonUp && lparam != kWmRButtonUp)) return {};
    const auto button = lparam == kWmRButtonUp ? TrayCompatButton::Right : TrayCompatButton::Left;
    if (icon_rect_known()) {
        // The normal tray events handle it; the instant is kept so its context menu is not doubled.
        if (button == TrayCompatButton::Right) admit_right_click(now);
        return {Kind::PassOn, button};
    }
    if (button == TrayCompatButton::Right && !admit_right_click(now)) return {Kind::Swallow, button};
    return {Kind::Click, button};
}

void handle_tray_compat_click(Application& app, TrayCompatButton button, double x, double y,
                              const std::function<void(double, double)>& open_native_menu) {
    if (!app.try_state<TrayIcon>()) return;
    auto refresh = [&app] { app.tasks().submit([&app] { refresh_tray_current_usage(app); }); };
    auto native = [] { return settings::with_settings([](const settings::AppSettings& s) { return s.native_tray_menu; }); };
    if (button == TrayCompatButton::Left) {
        hide_tray_panel(app);
        show_main_window_from_tray(app);
        refresh();
        return;
    }
    if (!native()) {
        toggle_tray_panel_at_icon(app, x, y, 1, 1);
        return;
    }
    tray_runtime(app).mark_tray_notice_seen();
    refresh();
    if (native() && open_native_menu) open_native_menu(x, y);
}

} // namespace quvix::tray
