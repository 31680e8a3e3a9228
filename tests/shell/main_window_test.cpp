#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "platform/fake/recording_window_host.h"
#include "shell/main_window.h"
#include "shell/recording_event_sink.h"
#include "support/log_capture.h"

namespace quvix::shell {
namespace {

using platform::PageLoadStage;

struct MainWindowLoad {
    std::string label;
    PageLoadStage stage;
    std::string url;
};

constexpr auto kStarted = PageLoadStage::Started;
constexpr auto kFinished = PageLoadStage::Finished;
const std::string kPage = "http://127.0.0.1:17890/#token=t";

struct MainWindowShowCase {
    const char* name;
    std::vector<MainWindowLoad> loads;
    bool silent = false;
    bool fail_show = false;
    int expected_show_calls;
    int expected_events;
    int expected_log_lines; // "主页面加载完成，主窗口已显示", written even when showing failed
};

TEST(MainWindow, ShowsOnlyAtTheFirstFinishedRealPageLoad) {
    const std::vector<MainWindowShowCase> cases = {
        {"first real load shows", {{"main", kFinished, kPage}}, false, false, 1, 1, 1},
        {"about:blank first, then the page",
         {{"main", kFinished, "about:blank"}, {"main", kFinished, kPage}},
         false,
         false,
         1,
         1,
         1},
        {"a reload does nothing more", {{"main", kFinished, kPage}, {"main", kFinished, kPage}}, false, false, 1, 1, 1},
        {"a started event never shows", {{"main", kStarted, kPage}}, false, false, 0, 0, 0},
        {"the tray panel never shows main, nor uses up the flag",
         {{"tray-panel", kFinished, kPage}, {"main", kFinished, kPage}},
         false,
         false,
         1,
         1,
         1},
        {"a label that only starts with main is not main", {{"main2", kFinished, kPage}}, false, false, 0, 0, 0},
        {"an about: scheme only when the text before the colon is exactly about",
         {{"main", kFinished, "aboutx:blank"}},
         false,
         false,
         1,
         1,
         1},
        {"silent start keeps it hidden, later loads too",
         {{"main", kFinished, kPage}, {"main", kFinished, kPage}},
         true,
         false,
         0,
         0,
         0},
        {"a failed show emits nothing and is not retried",
         {{"main", kFinished, kPage}, {"main", kFinished, kPage}},
         false,
         true,
         1,
         0,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::RecordingWindowHost host;
        ASSERT_TRUE(host.create_window(main_window_options(), kPage));
        host.calls.clear();
        host.fail_show = c.fail_show;
        RecordingEventSink events;
        bool silent = c.silent;
        ShowMainWindowAfterLoad hook(host, events, [&] { return silent; });
        test::TargetLogCapture log("quvix_lib");
        for (const auto& load : c.loads) {
            hook(load.label, load.stage, load.url);
            silent = false; // switching the setting off during the run changes nothing
        }
        EXPECT_EQ(
            std::count_if(host.calls.begin(), host.calls.end(), [](const auto& call) { return call == "show main"; }),
            c.expected_show_calls);
        // A silent start's window is left as start-up made it: the hook touches nothing.
        EXPECT_FALSE(host.skip_taskbar.contains("main"));
        EXPECT_EQ(static_cast<int>(events.payloads_of(kMainWindowVisibilityChanged).size()), c.expected_events);
        for (const auto& payload : events.payloads_of(kMainWindowVisibilityChanged)) EXPECT_TRUE(payload.is_null());
        EXPECT_EQ(host.visible.contains("main"), c.expected_show_calls > 0 && !c.fail_show);
        const auto lines = log.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "info 主页面加载完成，主窗口已显示"), c.expected_log_lines);
    }
}

// At the end of start-up a silent start hides the window, tells the page and takes the
// taskbar button away; a normal start leaves the window for its page's first load.
TEST(MainWindow, StartUpHidesASilentStartsWindowAndLeavesTheOtherForItsPage) {
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent);
        platform::RecordingWindowHost host;
        ASSERT_TRUE(host.create_window(main_window_options(), kPage));
        host.visible.insert("main");
        host.calls.clear();
        RecordingEventSink events;
        test::TargetLogCapture log("quvix_lib");
        prepare_main_window_at_startup(host, events, silent);
        EXPECT_FALSE(host.decorated.contains("main"));
        EXPECT_EQ(host.visible.contains("main"), !silent);
        EXPECT_EQ(host.skip_taskbar.contains("main"), silent);
        EXPECT_EQ(events.payloads_of(kMainWindowVisibilityChanged).size(), silent ? 1u : 0u);
        EXPECT_TRUE(
            log.has(silent ? "info 静默启动模式：主窗口已隐藏" : "info 正常启动模式：等待主页面加载完成后显示主窗口"));
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

TEST(MainWindow, AWindowThatCannotBeToldStillGetsShown) {
    struct RefusingSink final : app::EventSink {
        void emit(std::string_view, const Json&) override { throw std::runtime_error("window gone"); }
        void emit_to(std::string_view, std::string_view, const Json&) override { throw std::runtime_error("gone"); }
    } events;
    platform::RecordingWindowHost host;
    ASSERT_TRUE(host.create_window(main_window_options(), "http://127.0.0.1/"));
    ShowMainWindowAfterLoad hook(host, events, [] { return false; });
    EXPECT_NO_THROW(hook("main", platform::PageLoadStage::Finished, "http://127.0.0.1/"));
    EXPECT_TRUE(host.visible.contains("main"));
}

TEST(MainWindow, OptionsAreTheConfiguredOnes) {
    auto o = main_window_options();
    EXPECT_EQ(o.label, "main");
    EXPECT_EQ(o.title, "Quvix");
    EXPECT_EQ(std::pair(o.width, o.height), std::pair(1100, 650));
    EXPECT_EQ(std::pair(o.min_width, o.min_height), std::pair(1000, 640));
    EXPECT_TRUE(o.center);
    EXPECT_TRUE(o.resizable);
    EXPECT_FALSE(o.decorations); // the page draws the title bar
    EXPECT_FALSE(o.visible);     // shown by the first page load
    const std::pair<const char*, bool> flags[] = {
        {"maximizable", o.maximizable},
        {"minimizable", o.minimizable},
        {"closable", o.closable},
        {"fullscreen", !o.fullscreen},
        {"maximized", !o.maximized},
        {"focus", o.focus},
        {"focusable", o.focusable},
        {"transparent", !o.transparent},
        {"shadow", o.shadow},
        {"alwaysOnTop", !o.always_on_top},
        {"alwaysOnBottom", !o.always_on_bottom},
        {"visibleOnAllWorkspaces", !o.visible_on_all_workspaces},
        {"contentProtected", !o.content_protected},
        {"skipTaskbar", !o.skip_taskbar},
        {"dragDropEnabled", o.drag_drop_enabled},
        {"scripting", o.javascript},
        {"incognito", !o.incognito},
        {"zoomHotkeysEnabled", !o.zoom_hotkeys_enabled},
        {"browserExtensionsEnabled", !o.browser_extensions_enabled},
        {"useHttpsScheme", !o.use_https_scheme},
        {"allowLinkPreview", o.allow_link_preview},
    };
    for (const auto& [name, as_configured] : flags) EXPECT_TRUE(as_configured) << name;
}

TEST(MainWindow, CloseRequestHidesOrExits) {
    struct Case {
        const char* name;
        std::string label;
        CloseContext context;
        CloseAction action;
        bool hidden;
        int exits;
        int events;
    };
    const std::vector<Case> cases = {
        {"minimise to tray hides and tells the page", "main", {false, true}, CloseAction::HideToTray, true, 0, 1},
        {"without it the application exits", "main", {false, false}, CloseAction::Exit, false, 1, 0},
        {"a database too new always exits", "main", {true, true}, CloseAction::Exit, false, 1, 0},
        {"the tray panel's close is not ours", "tray-panel", {false, false}, CloseAction::Ignore, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decide_close(c.label, c.context), c.action);
        platform::RecordingWindowHost host;
        auto options = main_window_options();
        options.visible = true;
        ASSERT_TRUE(host.create_window(options, kPage));
        RecordingEventSink events;
        int exits = 0;
        handle_close_request(c.label, c.context, host, events, [&] { ++exits; });
        EXPECT_EQ(!host.visible.contains("main"), c.hidden);
        EXPECT_EQ(host.skip_taskbar.contains("main"), c.hidden);
        EXPECT_EQ(exits, c.exits);
        EXPECT_EQ(static_cast<int>(events.payloads_of(kMainWindowVisibilityChanged).size()), c.events);
    }
}

TEST(MainWindow, LightweightModeComesBackOnlyWithoutALinkARefusedDatabaseOrAMissingTray) {
    struct Case {
        const char* name;
        LightweightStartContext context;
        bool restores;
    };
    const Case cases[] = {
        {"left in lightweight mode, tray there", {true, false, false, true}, true},
        {"not in lightweight mode", {false, false, false, true}, false},
        {"an accepted start-up link wants the window", {true, true, false, true}, false},
        {"a refused database is explained in the window", {true, false, true, true}, false},
        {"no tray icon to bring the window back", {true, false, false, false}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(restores_lightweight_mode(c.context), c.restores) << c.name;
}

TEST(MainWindow, ShowingBringsTheTaskbarButtonBack) {
    platform::RecordingWindowHost host;
    ASSERT_TRUE(host.create_window(main_window_options(), kPage));
    RecordingEventSink events;
    handle_close_request("main", {false, true}, host, events, [] {});
    ASSERT_TRUE(host.skip_taskbar.contains("main"));
    EXPECT_TRUE(show_main_window(host));
    EXPECT_FALSE(host.skip_taskbar.contains("main"));
    EXPECT_TRUE(host.visible.contains("main"));

    platform::RecordingWindowHost empty;
    EXPECT_FALSE(show_main_window(empty));
}

} // namespace
} // namespace quvix::shell
