/*
 * Watches the tray icon's raw window messages and turns them into ordinary icon events or into
 * clicks carried out at the pointer. The watch callback set up by `install_tray_compat` asks
 * `TrayCompat` for a verdict on each message it receives. A passed-on notification goes through
 * `TrayNotifyEvents` to the shared icon event handler, while a click travels through a task and
 * the user-interface thread to `handle_tray_compat_click`, which feeds that same handler. Both
 * state objects live in the installation beside the watch, and each guards its last timestamp with
 * a mutex. The `TrayIcon` state has to be registered before installation.
 */
#include "services/tray/tray_compat.h"

#include <spdlog/spdlog.h>

#include "app/application.h"
#include "core/log/logging.h"
#include "platform/tray_messages.h"
#include "services/tray/tray_actions.h"
#include "services/tray/tray_menu.h"
#include "services/tray/tray_panel.h"
#include "services/tray/tray_runtime.h"
#include "settings/store.h"

namespace quvix::services::tray {

// The stamp is renewed even when the message is refused, so the 300 ms run from the last
// right-click message, not from the last admitted one. Messages at 0, 200 and 400 ms admit only
// the first; one at 700 ms is admitted again.
bool TrayCompat::admit_right_click(Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    const bool admit = !m_last_right || now - *m_last_right >= std::chrono::milliseconds(300);
    m_last_right = now;
    return admit;
}

TrayCompatOutcome TrayCompat::on_message(std::uint32_t message, std::intptr_t lparam,
                                         const std::function<bool()>& icon_rect_known, Clock::time_point now) {
    using Kind = TrayCompatOutcome::Kind;
    // A context-menu message is never passed on, whether or not the rectangle is known. After a
    // right button-up within the last 300 ms it is swallowed; arriving alone it counts as the
    // click.
    if (message == kWmContextMenu) {
        if (admit_right_click(now)) return {Kind::Click, TrayCompatButton::Right};
        return {Kind::Swallow, TrayCompatButton::Right};
    }
    // The default outcome is PassOn, so moves, presses and unrelated window messages leave here
    // without the cost of a rectangle query.
    if (message != kTrayNotifyMessage || (lparam != kWmLButtonUp && lparam != kWmRButtonUp)) return {};
    const auto button = lparam == kWmRButtonUp ? TrayCompatButton::Right : TrayCompatButton::Left;
    if (icon_rect_known()) {
        // The normal tray events handle it; the instant is kept so its context menu is not doubled.
        if (button == TrayCompatButton::Right) admit_right_click(now);
        return {Kind::PassOn, button};
    }
    // Only right clicks are paired with a second message, so left releases skip the time check and
    // two quick ones both count. If the context-menu message came first, this button-up is the one
    // swallowed.
    if (button == TrayCompatButton::Right && !admit_right_click(now)) return {Kind::Swallow, button};
    return {Kind::Click, button};
}

std::optional<TrayIconEvent> TrayNotifyEvents::on_notify(std::intptr_t mouse_message, double x, double y,
                                                         Clock::time_point now) {
    using Kind = TrayIconEvent::Kind;
    using Button = TrayIconEvent::Button;
    using State = TrayIconEvent::State;
    TrayIconEvent event;
    switch (mouse_message) {
    case kWmMouseMove: {
        std::lock_guard lock(m_mutex);
        // Moves at 0, 400 and 900 ms give Enter, Move, Enter. Each move renews the stamp, so a
        // pointer that keeps moving stays at Move however long it hovers; clicks do not touch the
        // stamp. A time earlier than the stored one also counts as an arrival.
        const bool arrived = !m_last_move || now - *m_last_move >= kQuietSpell || now < *m_last_move;
        m_last_move = now;
        event.kind = arrived ? Kind::Enter : Kind::Move;
        break;
    }
    case kWmLButtonDown:
        event = {Kind::Click, Button::Left, State::Down};
        break;
    case kWmLButtonUp:
        event = {Kind::Click, Button::Left, State::Up};
        break;
    case kWmLButtonDblClk:
        event = {Kind::DoubleClick, Button::Left, State::Down};
        break;
    case kWmRButtonDown:
        event = {Kind::Click, Button::Right, State::Down};
        break;
    case kWmRButtonUp:
        event = {Kind::Click, Button::Right, State::Up};
        break;
    case kWmRButtonDblClk:
        event = {Kind::DoubleClick, Button::Right, State::Down};
        break;
    case kWmMButtonDown:
        event = {Kind::Click, Button::Middle, State::Down};
        break;
    case kWmMButtonUp:
        event = {Kind::Click, Button::Middle, State::Up};
        break;
    case kWmMButtonDblClk:
        event = {Kind::DoubleClick, Button::Middle, State::Down};
        break;
    default:
        return std::nullopt;
    }
    // The shell gives no rectangle with the notification: the panel is placed at the pointer.
    event.x = event.icon_x = x;
    event.y = event.icon_y = y;
    // One pixel at the pointer stands in for the icon, so the panel's placement still receives a
    // rectangle with a size.
    event.icon_width = event.icon_height = 1;
    return event;
}

namespace {

// The watch's id among the subclasses of the icon's window; any fixed number of our own.
constexpr std::uint32_t kTrayCompatWatchId = 0x51564854;

// The click is carried out on the user-interface thread through a task, so the window
// procedure that saw it never waits.
void run_tray_compat_click_at_pointer(app::Application& app, TrayCompatButton button) {
    // Read before the task is queued, so the click keeps the place where it happened even if the
    // pointer moves on meanwhile.
    const auto pointer = platform::pointer_position();
    if (!pointer) return;
    const double x = pointer->first;
    const double y = pointer->second;
    app.tasks().submit([&app, button, x, y] {
        // Looked up when the task runs, and again when the menu opens, instead of carrying a
        // pointer across the two thread changes.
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
    TrayNotifyEvents events;
    // Declared last so that it is destroyed first: its callback holds pointers to `compat` and
    // `events`, which must outlive it.
    std::unique_ptr<platform::TrayMessageWatch> watch;
};

// A notification the icon's own procedure goes on to handle is also the icon's event: decided
// on the user-interface thread after the procedure has returned.
void report_tray_icon_notification(app::Application& app, TrayNotifyEvents& events, std::intptr_t mouse_message) {
    const auto pointer = platform::pointer_position();
    if (!pointer) return;
    auto event = events.on_notify(mouse_message, pointer->first, pointer->second);
    if (!event) return;
    auto* icon = app.try_state<TrayIcon>();
    if (!icon) return;
    // The event is copied into the closure because the local one may be gone by the time the step
    // runs.
    icon->run_on_ui([&app, event = *event] { handle_tray_icon_event(app, event); });
}

} // namespace

std::unique_ptr<TrayCompatInstallation> install_tray_compat(app::Application& app) {
    if (!platform::tray_has_raw_messages()) return nullptr;
    auto* icon = app.try_state<TrayIcon>();
    if (!icon) return nullptr;
    auto log = core::log::log_target("quvix_lib::tray_compat");
    auto window = icon->native_message_window();
    if (!window) {
        log->warn("[TrayCompat] 取托盘窗口句柄失败: {}", window.error().display());
        return nullptr;
    }
    auto installed = std::make_unique<InstalledTrayCompat>();
    // These point into the heap object, so they stay valid when the owning pointer is moved out to
    // the caller.
    auto* compat = &installed->compat;
    auto* events = &installed->events;
    void* const handle = *window;
    auto watch = platform::watch_tray_messages(
        handle, kTrayCompatWatchId, [&app, compat, events, handle](const platform::TrayRawMessage& raw) {
            // The rectangle query is handed over as a function, so the shell is asked only if the
            // verdict depends on it.
            const auto outcome = compat->on_message(raw.message, raw.lparam, [&] {
                return platform::tray_icon_rect_known(handle, static_cast<std::uint32_t>(raw.wparam));
            });
            if (outcome.kind == TrayCompatOutcome::Kind::PassOn) {
                // PassOn also covers messages that have nothing to do with the icon; only its
                // notifications become events.
                if (raw.message == kTrayNotifyMessage) report_tray_icon_notification(app, *events, raw.lparam);
                return platform::TrayRawAnswer::PassOn;
            }
            if (outcome.kind == TrayCompatOutcome::Kind::Click) run_tray_compat_click_at_pointer(app, outcome.button);
            // Click and Swallow both end here, which keeps the default procedure from acting on
            // the same message.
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
    auto actions = tray_icon_event_actions(app);
    // The values follow the member order of `TrayIconEvent`: pointer position, icon position, then
    // a size of 1 by 1. A right click at (800, 600) becomes a right release with its icon
    // rectangle at (800, 600).
    const TrayIconEvent release{TrayIconEvent::Kind::Click,
                                button == TrayCompatButton::Right ? TrayIconEvent::Button::Right
                                                                  : TrayIconEvent::Button::Left,
                                TrayIconEvent::State::Up,
                                x,
                                y,
                                x,
                                y,
                                1,
                                1};
    handle_tray_icon_event(release, actions, tray_runtime(app));
    // In native mode the handler above only marks the notice and starts a refresh for a right
    // release, so the menu has to be opened here. In panel mode it has already toggled the panel.
    if (button == TrayCompatButton::Right && actions.native_tray_menu() && open_native_menu) open_native_menu(x, y);
}

} // namespace quvix::services::tray
