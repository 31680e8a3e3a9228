/*
 * Decides what a click on the tray icon or a pointer passing over it sets off, working through a
 * set of callbacks. The overload taking the application builds those callbacks and passes them,
 * with the shared `TrayRuntime`, to the overload that holds the decisions. Window, panel and
 * notice callbacks act directly, while refreshes are queued on the task pool. The callbacks and
 * queued tasks hold the application by reference, so it must outlive them. Hiding the icon at exit
 * is a separate step.
 */
#include "services/tray/tray_icon_events.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/application.h"
#include "core/log/logging.h"
#include "services/tray/tray_actions.h"
#include "services/tray/tray_menu.h"
#include "services/tray/tray_panel.h"
#include "settings/store.h"

namespace quvix::services::tray {
namespace {

const char* kind_name(TrayIconEvent::Kind kind) {
    switch (kind) {
    case TrayIconEvent::Kind::Click:
        return "Click";
    case TrayIconEvent::Kind::DoubleClick:
        return "DoubleClick";
    case TrayIconEvent::Kind::Enter:
        return "Enter";
    case TrayIconEvent::Kind::Move:
        return "Move";
    case TrayIconEvent::Kind::Leave:
        return "Leave";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "Unknown";
}

const char* button_name(TrayIconEvent::Button button) {
    switch (button) {
    case TrayIconEvent::Button::Left:
        return "Left";
    case TrayIconEvent::Button::Right:
        return "Right";
    case TrayIconEvent::Button::Middle:
        return "Middle";
    }
    return "Unknown";
}

// Calling an empty `std::function` throws, so this check is what lets an action be left unset.
void run(const std::function<void()>& action) {
    if (action) action();
}

} // namespace

// Button and state are printed only for clicks, since other kinds carry just their defaults there.
// A left release at (10.5, 20.5) reads "Click { button: Left, state: Up, position: (10.5, 20.5)
// }".
std::string describe_tray_icon_event(const TrayIconEvent& event) {
    switch (event.kind) {
    case TrayIconEvent::Kind::Click:
    case TrayIconEvent::Kind::DoubleClick:
        return fmt::format("{} {{ button: {}, state: {}, position: ({}, {}) }}", kind_name(event.kind),
                           button_name(event.button), event.state == TrayIconEvent::State::Up ? "Up" : "Down", event.x,
                           event.y);
    default:
        return fmt::format("{} {{ position: ({}, {}) }}", kind_name(event.kind), event.x, event.y);
    }
}

void handle_tray_icon_event(const TrayIconEvent& event, const TrayIconEventActions& actions, TrayRuntime& runtime,
                            TrayRuntime::Clock::time_point now) {
    using Kind = TrayIconEvent::Kind;
    using Button = TrayIconEvent::Button;
    // Presses and middle-button clicks match no branch inside and fall through to the entries
    // refresh at the end. A full left click therefore requests that refresh twice, on press and on
    // release.
    if (event.kind == Kind::Click && event.state == TrayIconEvent::State::Up) {
        if (event.button == Button::Left) {
            run(actions.hide_tray_panel);
            run(actions.show_main_window);
        } else if (event.button == Button::Right) {
            // An unset callback counts as panel mode.
            const bool native = actions.native_tray_menu && actions.native_tray_menu();
            if (!native) {
                if (actions.toggle_tray_panel)
                    actions.toggle_tray_panel(event.icon_x, event.icon_y, event.icon_width, event.icon_height);
                return;
            }
            // The shell opens the native menu itself; the notice it shows now counts as read.
            run(actions.mark_tray_action_record_used);
        }
    }
    // A double click's notification asks for no refresh.
    if (event.kind == Kind::DoubleClick || event.kind == Kind::Leave) {
        core::log::log_target("quvix_lib")->debug("unhandled event {}", describe_tray_icon_event(event));
        return;
    }
    // The order of the test matters: the claim is made only for an arrival, so moves cannot use up
    // the hover refresh's turn.
    if (event.kind == Kind::Enter && runtime.claim_hover_refresh(now)) run(actions.start_hover_refresh);
    run(actions.start_entries_refresh);
}

// Works on the calling thread, which is why the action below submits it as a task.
void run_tray_entries_refresh(app::Application& app) { refresh_tray_current_usage(app); }

TrayIconEventActions tray_icon_event_actions(app::Application& app) {
    TrayIconEventActions actions;
    // The setting is read at each call, so a changed mode applies from the next right click
    // without rebuilding the actions.
    actions.native_tray_menu = [] {
        return settings::with_settings([](const settings::AppSettings& s) { return s.native_tray_menu; });
    };
    actions.hide_tray_panel = [&app] { hide_tray_panel(app); };
    actions.show_main_window = [&app] { show_main_window_from_tray(app); };
    actions.toggle_tray_panel = [&app](double x, double y, double w, double h) {
        toggle_tray_panel_at_icon(app, x, y, w, h);
    };
    actions.mark_tray_action_record_used = [&app] { tray_runtime(app).mark_tray_notice_seen(); };
    // The pointer over the icon refreshes the current providers only: the providers a usage
    // script refreshes at an interval are brought up to date when the panel is shown. The
    // entries refresh started beside it meets the same ten-second throttle and does no work twice.
    actions.start_hover_refresh = [&app] { app.tasks().submit([&app] { refresh_tray_current_usage(app); }); };
    actions.start_entries_refresh = [&app] { app.tasks().submit([&app] { run_tray_entries_refresh(app); }); };
    return actions;
}

// The actions are built afresh for each event and dropped afterwards; queued tasks keep their own
// captures.
void handle_tray_icon_event(app::Application& app, const TrayIconEvent& event) {
    handle_tray_icon_event(event, tray_icon_event_actions(app), tray_runtime(app));
}

void remove_tray_icon_before_exit(app::Application& app) {
    auto* icon = app.try_state<TrayIcon>();
    if (!icon) return;
    auto log = core::log::log_target("quvix_lib");
    // An icon that does not override `set_visible` answers with an error, so it ends in this
    // warning and the success line is skipped.
    if (auto hidden = icon->set_visible(false); !hidden) {
        log->warn("退出时移除托盘图标失败: {}", hidden.error().display());
        return;
    }
    log->info("已显式从系统托盘移除图标");
}

} // namespace quvix::services::tray
