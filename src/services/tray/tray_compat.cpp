#include "services/tray/tray_compat.h"

#include "app/application.h"
#include "services/tray/tray_actions.h"
#include "services/tray/tray_menu.h"
#include "services/tray/tray_panel.h"
#include "services/tray/tray_runtime.h"
#include "core/log/logging.h"
#include "platform/tray_messages.h"
#include "settings/store.h"

namespace quvix::services::tray {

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

namespace {

// The watch's id among the subclasses of the icon's window; any fixed number of our own.
constexpr std::uint32_t kTrayCompatWatchId = 0x51564854;

// The click is carried out on the user-interface thread through a task, so the window
// procedure that saw it never waits.
void run_tray_compat_click_at_pointer(app::Application& app, TrayCompatButton button) {
    const auto pointer = platform::pointer_position();
    if (!pointer) return;
    const double x = pointer->first;
    const double y = pointer->second;
    app.tasks().submit([&app, button, x, y] {
        auto* icon = app.try_state<TrayIcon>();
        if (!icon) return;
        icon->run_on_ui([&app, button, x, y] {
            handle_tray_compat_click(app, button, x, y, [&app](double menu_x, double menu_y) {
                if (auto* shown = app.try_state<TrayIcon>()) (void)shown->open_native_menu_at(menu_x, menu_y);
            });
        });
    });
}

class InstalledTrayCompat final : public TrayCompatInstallation {
  public:
    TrayCompat compat;
    std::unique_ptr<platform::TrayMessageWatch> watch;
};

} // namespace

std::unique_ptr<TrayCompatInstallation> install_tray_compat(app::Application& app) {
    if (!platform::tray_has_raw_messages()) return nullptr;
    auto* icon = app.try_state<TrayIcon>();
    if (!icon) return nullptr;
    auto log = core::log::log_target("quvix_lib::tray");
    auto window = icon->native_message_window();
    if (!window) {
        log->warn("[TrayCompat] 取托盘窗口句柄失败: {}", window.error().display());
        return nullptr;
    }
    auto installed = std::make_unique<InstalledTrayCompat>();
    auto* compat = &installed->compat;
    void* const handle = *window;
    auto watch = platform::watch_tray_messages(
        handle, kTrayCompatWatchId, [&app, compat, handle](const platform::TrayRawMessage& raw) {
            const auto outcome = compat->on_message(raw.message, raw.lparam, [&] {
                return platform::tray_icon_rect_known(handle, static_cast<std::uint32_t>(raw.wparam));
            });
            if (outcome.kind == TrayCompatOutcome::Kind::PassOn) return platform::TrayRawAnswer::PassOn;
            if (outcome.kind == TrayCompatOutcome::Kind::Click) run_tray_compat_click_at_pointer(app, outcome.button);
            return platform::TrayRawAnswer::AnswerZero;
        });
    if (!watch) {
        log->warn("[TrayCompat] 挂托盘窗口子类失败: {}", watch.error().display());
        return nullptr;
    }
    installed->watch = std::move(*watch);
    return installed;
}

void handle_tray_compat_click(app::Application& app, TrayCompatButton button, double x, double y,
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

} // namespace quvix::services::tray
