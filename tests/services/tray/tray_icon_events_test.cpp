#include "services/tray/tray_icon_events.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "services/tray/tray_compat.h"
#include "services/tray/tray_fixture.h"
#include "support/log_capture.h"

namespace quvix::services::tray {
namespace {

using namespace std::chrono_literals;
using IconKind = TrayIconEvent::Kind;
using Button = TrayIconEvent::Button;
using State = TrayIconEvent::State;

// Every action writes its name, so a row states what one event did and in what order.
struct IconEventTrace {
    bool native = false;
    std::vector<std::string> steps;
    TrayIconEventActions actions() {
        TrayIconEventActions a;
        a.native_tray_menu = [this] { return native; };
        a.hide_tray_panel = [this] { steps.push_back("hide panel"); };
        a.show_main_window = [this] { steps.push_back("show main"); };
        a.toggle_tray_panel = [this](double x, double y, double w, double h) {
            steps.push_back(fmt::format("toggle panel {} {} {} {}", x, y, w, h));
        };
        a.mark_tray_action_record_used = [this] { steps.push_back("notice used"); };
        a.start_hover_refresh = [this] { steps.push_back("hover refresh"); };
        a.start_entries_refresh = [this] { steps.push_back("entries refresh"); };
        return a;
    }
};

TEST(TrayIconEventDecisions, EachEventOnAFreshTray) {
    const TrayIconEvent::Kind click = IconKind::Click;
    struct Row {
        const char* name;
        TrayIconEvent event;
        bool native;
        std::vector<std::string> steps;
    };
    const std::vector<Row> rows = {
        {"left release", {click, Button::Left, State::Up}, false, {"hide panel", "show main", "entries refresh"}},
        {"left release, native menu",
         {click, Button::Left, State::Up},
         true,
         {"hide panel", "show main", "entries refresh"}},
        {"right release toggles the panel at the icon and stops",
         {click, Button::Right, State::Up, 5, 6, 1880, 1045, 24, 24},
         false,
         {"toggle panel 1880 1045 24 24"}},
        {"right release, native menu", {click, Button::Right, State::Up}, true, {"notice used", "entries refresh"}},
        {"middle release", {click, Button::Middle, State::Up}, false, {"entries refresh"}},
        {"left press", {click, Button::Left, State::Down}, false, {"entries refresh"}},
        {"right press", {click, Button::Right, State::Down}, false, {"entries refresh"}},
        {"double click", {IconKind::DoubleClick, Button::Left, State::Up}, false, {}},
        {"leave", {IconKind::Leave}, true, {}},
        {"enter", {IconKind::Enter}, false, {"hover refresh", "entries refresh"}},
        {"move", {IconKind::Move}, false, {"entries refresh"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        IconEventTrace trace;
        trace.native = row.native;
        TrayRuntime runtime;
        handle_tray_icon_event(row.event, trace.actions(), runtime);
        EXPECT_EQ(trace.steps, row.steps);
    }
}

TEST(TrayIconEventDecisions, HoverRefreshAtMostOnceAWholeSecond) {
    IconEventTrace trace;
    TrayRuntime runtime;
    const auto actions = trace.actions();
    const auto t0 = TrayRuntime::Clock::now();
    struct Step {
        IconKind kind;
        std::chrono::milliseconds at;
        bool hover;
    };
    const std::vector<Step> steps = {
        {IconKind::Enter, 0ms, true},    {IconKind::Enter, 999ms, false}, // twice within the second: one refresh
        {IconKind::Move, 1000ms, false}, {IconKind::Enter, 1000ms, true}, // a move never starts it; a whole second did
        {IconKind::Enter, 500ms, false},                                  // the clock went back: the stamp stays
        {IconKind::Enter, 2000ms, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at.count());
        trace.steps.clear();
        handle_tray_icon_event({step.kind}, actions, runtime, t0 + step.at);
        const std::vector<std::string> want = step.hover ? std::vector<std::string>{"hover refresh", "entries refresh"}
                                                         : std::vector<std::string>{"entries refresh"};
        EXPECT_EQ(trace.steps, want);
    }
}

TEST(TrayIconEventDecisions, DoubleClickAndLeaveAreLoggedAsUnhandled) {
    test::TargetLogCapture log("quvix_lib");
    IconEventTrace trace;
    TrayRuntime runtime;
    handle_tray_icon_event({IconKind::DoubleClick, Button::Right, State::Down, 3, 4}, trace.actions(), runtime);
    handle_tray_icon_event({IconKind::Leave}, trace.actions(), runtime);
    EXPECT_TRUE(log.has("debug unhandled event DoubleClick { button: Right, state: Down, position: (3, 4) }"));
    EXPECT_TRUE(log.has("debug unhandled event Leave { position: (0, 0) }"));
}

TEST(TrayIconNotifications, MouseMessagesBecomeIconEvents) {
    TrayNotifyEvents events;
    const auto t0 = TrayNotifyEvents::Clock::now();
    struct Row {
        std::intptr_t message;
        std::chrono::milliseconds at;
        std::optional<TrayIconEvent> want;
    };
    auto at_pointer = [](TrayIconEvent e) {
        e.x = e.icon_x = 40;
        e.y = e.icon_y = 50;
        e.icon_width = e.icon_height = 1;
        return e;
    };
    const std::vector<Row> rows = {
        {kWmMouseMove, 0ms, at_pointer({IconKind::Enter})},
        {kWmMouseMove, 100ms, at_pointer({IconKind::Move})},
        {kWmMouseMove, 599ms, at_pointer({IconKind::Move})},
        {kWmMouseMove, 1099ms, at_pointer({IconKind::Enter})}, // after a quiet spell: arrived again
        {kWmLButtonDown, 1100ms, at_pointer({IconKind::Click, Button::Left, State::Down})},
        {kWmLButtonUp, 1100ms, at_pointer({IconKind::Click, Button::Left, State::Up})},
        {kWmLButtonDblClk, 1100ms, at_pointer({IconKind::DoubleClick, Button::Left, State::Down})},
        {kWmRButtonDown, 1100ms, at_pointer({IconKind::Click, Button::Right, State::Down})},
        {kWmRButtonUp, 1100ms, at_pointer({IconKind::Click, Button::Right, State::Up})},
        {kWmMButtonUp, 1100ms, at_pointer({IconKind::Click, Button::Middle, State::Up})},
        {0x0400, 1100ms, std::nullopt}, // a shell notification that is no mouse message
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        EXPECT_EQ(events.on_notify(row.message, 40, 50, t0 + row.at), row.want);
    }
}

class TrayIconEventsOnTheApp : public test_support::TrayTest {};

TEST_F(TrayIconEventsOnTheApp, ClicksReachTheWindowsAndThePanel) {
    with_icon_and_windows();
    windows->visible["main"] = false;
    handle_tray_icon_event(app, {IconKind::Click, Button::Left, State::Up});
    EXPECT_TRUE(windows->visible["main"]);

    // Panel mode: the right click opens the panel at the icon.
    handle_tray_icon_event(app, {IconKind::Click, Button::Right, State::Up, 0, 0, 1880, 1045, 24, 24});
    EXPECT_EQ(windows->panels_created, 1);
    EXPECT_EQ(events.payloads_of("tray-panel-show").size(), 1u);

    // Native menu: the notice counts as read, the panel stays as it was; the fallback also
    // opens the menu at the pointer.
    edit_settings([](settings::AppSettings& s) { s.native_tray_menu = true; });
    tray_runtime(app).record_tray_action_time({TrayNoticeKind::Switched, AppType::Codex, "X"});
    std::vector<std::pair<double, double>> menus;
    handle_tray_compat_click(app, TrayCompatButton::Right, 7, 8, [&](double x, double y) { menus.emplace_back(x, y); });
    EXPECT_FALSE(tray_runtime(app).current_tray_notice());
    EXPECT_EQ(events.payloads_of("tray-panel-show").size(), 1u);
    EXPECT_EQ(menus, (std::vector<std::pair<double, double>>{{7, 8}}));
}

// An icon whose hiding succeeds or fails, recording what it was asked.
struct VisibilityIcon final : public TrayIcon {
    Result<void> hide_tray_panel() override { return {}; }
    Result<void> remove_native_menu() override { return {}; }
    void update_panel_hook_state() override {}
    Result<void> set_menu_on_left_click(bool) override { return {}; }
    void rebuild_tray_menu() override {}
    Result<void> set_visible(bool visible) override {
        asked.push_back(visible);
        if (refuse) return AppError::message("Shell_NotifyIcon refused");
        return {};
    }
    bool refuse = false;
    std::vector<bool> asked;
};

TEST(TrayIconAtExit, HiddenWithItsLogLine) {
    shell::RecordingEventSink events;
    {
        app::Application app{events, 1, 1};
        test::TargetLogCapture log("quvix_lib");
        remove_tray_icon_before_exit(app); // no icon: nothing to say
        EXPECT_TRUE(log.lines().empty());
    }
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse);
        app::Application app{events, 1, 1};
        auto icon = std::make_shared<VisibilityIcon>();
        icon->refuse = refuse;
        app.manage<TrayIcon>(icon);
        test::TargetLogCapture log("quvix_lib");
        remove_tray_icon_before_exit(app);
        EXPECT_EQ(icon->asked, std::vector<bool>{false});
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{refuse ? "warning 退出时移除托盘图标失败: Shell_NotifyIcon refused"
                                                  : "info 已显式从系统托盘移除图标"});
    }
}

} // namespace
} // namespace quvix::services::tray
