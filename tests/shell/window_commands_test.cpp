/*
 * Sends window commands through the real command table to a recording window host, and checks
 * answers, recorded calls and forwarded notifications. The harness registers the commands against
 * a slot that starts empty; a test attaches the host to it before a command can reach a window.
 * Each call carries the label of the window it comes from, which decides both the window acted on
 * and what is allowed. The last test stands apart and checks which points near a window's sides
 * count as its resize band.
 */
#include <future>
#include <tuple>

#include <gtest/gtest.h>

#include "app/application.h"
#include "platform/fake/recording_window_host.h"
#include "platform/window_edges.h"
#include "shell/main_window.h"
#include "shell/recording_event_sink.h"
#include "shell/window_commands.h"

namespace quvix::shell {
namespace {

// `known` is false when the table has no such command, and the other two fields then mean nothing.
// With `known` true, `value` is the result if `ok` is set and the error otherwise.
struct WindowCommandAnswer {
    bool known = false;
    bool ok = false;
    Json value;
};

// `events` is declared before `app`, which is built from it, so it also outlives it.
struct WindowCommandHarness {
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    app::CommandTable table;
    WindowControlSlot slot;
    platform::RecordingWindowHost host;

    WindowCommandHarness() {
        register_window_commands(table, slot);
        auto options = main_window_options();
        // Made visible because the state test expects a shown window from the start.
        options.visible = true;
        EXPECT_TRUE(host.create_window(options, "http://127.0.0.1:1/"));
        // Drops the record of creating the window, so that tests can demand an empty list or an
        // exact one.
        host.calls.clear();
    }

    // Sends one command and blocks until it is answered. The responder shares ownership of the
    // promise, so an answer given on another thread, or after this function has returned, still
    // has a valid place to go.
    WindowCommandAnswer call(const std::string& name, Json args, std::string label = "main") {
        auto promise = std::make_shared<std::promise<WindowCommandAnswer>>();
        auto future = promise->get_future();
        app::CommandInvocation inv;
        inv.name = name;
        inv.payload = Payload::from_json(std::move(args));
        inv.window_label = std::move(label);
        inv.responder = std::make_shared<app::CommandResponder>([promise](bool ok, Json v) {
            promise->set_value({true, ok, std::move(v)});
        });
        // An unknown command may never get an answer, so the function returns here and does not
        // wait on the future.
        if (!app::dispatch_command(table, app, std::move(inv))) return {};
        return future.get();
    }
};

TEST(WindowCommands, DriveTheCallersWindowThroughTheHost) {
    WindowCommandHarness h;
    h.slot.attach(&h.host);
    struct Case {
        const char* name;
        Json args;
        const char* recorded;
    };
    const std::vector<Case> cases = {
        {"plugin:window|minimize", Json::object(), "minimize main"},
        {"plugin:window|toggle_maximize", Json::object(), "toggle_maximize main"},
        {"plugin:window|start_dragging", Json::object(), "start_dragging main"},
        {"plugin:window|close", Json::object(), "request_close main"},
        {"plugin:window|set_decorations", Json{{"value", true}}, "set_decorations main true"},
        {"plugin:webview|set_webview_zoom", Json{{"value", 1.25}}, "set_zoom main 1.25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With the list emptied for each case, the exact comparison below also proves that a
        // command causes no second host call.
        h.host.calls.clear();
        auto a = h.call(c.name, c.args);
        ASSERT_TRUE(a.known);
        EXPECT_TRUE(a.ok) << a.value.dump();
        EXPECT_TRUE(a.value.is_null());
        EXPECT_EQ(h.host.calls, std::vector<std::string>{c.recorded});
    }
    // toggle_maximize above left it maximised.
    auto state = h.call("plugin:window|is_maximized", Json::object());
    EXPECT_TRUE(state.ok);
    EXPECT_EQ(state.value, Json(true));
}

TEST(WindowCommands, ReadTheCallersWindowState) {
    WindowCommandHarness h;
    h.slot.attach(&h.host);
    // Uses EXPECT because a lambda that returns a value cannot contain an ASSERT, which returns
    // without one.
    auto read = [&](const char* name, std::string label = "main") {
        auto a = h.call(std::string("plugin:window|") + name, Json::object(), std::move(label));
        EXPECT_TRUE(a.known) << name;
        EXPECT_TRUE(a.ok) << name << " " << a.value.dump();
        return a.value;
    };
    // A shown, unfocused window on a plain screen.
    EXPECT_EQ(read("is_visible"), Json(true));
    EXPECT_EQ(read("is_minimized"), Json(false));
    EXPECT_EQ(read("is_focused"), Json(false));
    EXPECT_EQ(read("is_resizable"), Json(true));
    EXPECT_EQ(read("is_fullscreen"), Json(false));
    EXPECT_EQ(read("scale_factor"), Json(1.0));

    // Minimised through its own button, focused again, on a denser screen, not resizable.
    ASSERT_TRUE(h.call("plugin:window|minimize", Json::object()).ok);
    // The host keeps each of these states as a set of labels. `fixed_size` is the reverse of what
    // the command reports: a label in it answers false to `is_resizable`.
    h.host.focused.insert("main");
    h.host.fixed_size.insert("main");
    h.host.fullscreen.insert("main");
    h.host.scale = 2;
    EXPECT_EQ(read("is_minimized"), Json(true));
    EXPECT_EQ(read("is_focused"), Json(true));
    EXPECT_EQ(read("is_resizable"), Json(false));
    EXPECT_EQ(read("is_fullscreen"), Json(true));
    EXPECT_EQ(read("scale_factor"), Json(2.0));
    // Showing the window also restores it from being minimised, although no command was sent for
    // that.
    h.host.show("main");
    EXPECT_EQ(read("is_minimized"), Json(false));

    // The tray panel reads its own window, not the main one; it has none here.
    for (const char* name :
         {"is_visible", "is_minimized", "is_focused", "is_resizable", "is_fullscreen", "scale_factor"}) {
        SCOPED_TRACE(name);
        auto a = h.call(std::string("plugin:window|") + name, Json::object(), "tray-panel");
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, Json("window not found: tray-panel"));
    }
}

TEST(WindowCommands, NotificationsGoToTheWindowTheyAreAbout) {
    RecordingEventSink events;
    platform::NativeWindowCallbacks callbacks;
    // Fills in the callbacks; the test then calls them by hand, as a native window would.
    forward_window_notifications(callbacks, events);
    callbacks.on_resized("main", 1600, 1000);
    callbacks.on_scale_changed("main", 2, 1600, 1000);
    callbacks.on_focus_changed("tray-panel", true);
    callbacks.on_focus_changed("main", false);
    auto records = events.records();
    // Has to be an ASSERT, since the loop below indexes `records` by the positions in `expected`.
    ASSERT_EQ(records.size(), 4u);
    const std::vector<std::tuple<std::string, std::string, Json>> expected = {
        {"main", "window-resized", Json{{"width", 1600}, {"height", 1000}}},
        {"main", "window-scale-changed", Json{{"scaleFactor", 2.0}, {"width", 1600}, {"height", 1000}}},
        {"tray-panel", "window-focus-changed", Json{{"focused", true}}},
        {"main", "window-focus-changed", Json{{"focused", false}}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].window_label, std::get<0>(expected[i]));
        EXPECT_EQ(records[i].event, std::get<1>(expected[i]));
        EXPECT_EQ(records[i].payload, std::get<2>(expected[i]));
    }
}

TEST(WindowCommands, RefuseWhatTheCallerMayNotDoOrCannotReach) {
    WindowCommandHarness h;
    // No native window (headless, or the page opened in a browser): a clear error.
    auto none = h.call("plugin:window|minimize", Json::object());
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.value, Json(std::string(kNoNativeWindowText)));

    h.slot.attach(&h.host);
    // The tray panel may read the state but not drive a window.
    auto drag = h.call("plugin:window|start_dragging", Json::object(), "tray-panel");
    EXPECT_FALSE(drag.ok);
    EXPECT_NE(drag.value.get<std::string>().find("not allowed"), std::string::npos);
    EXPECT_TRUE(h.host.calls.empty());
    // Its own state, which does not exist yet, is an error rather than a guess.
    auto state = h.call("plugin:window|is_maximized", Json::object(), "tray-panel");
    EXPECT_FALSE(state.ok);

    // The argument `value` is missing, and the command has to fail before it touches the window.
    auto missing = h.call("plugin:window|set_decorations", Json::object());
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(h.host.calls.empty());

    EXPECT_FALSE(h.call("plugin:window|set_title", Json::object()).known);

    // A zoom is a plain positive scale, and only the main window's page sets its own.
    for (const Json& bad : {Json(0), Json(-1.1), Json(100), Json("1.1"), Json(nullptr)}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_FALSE(h.call("plugin:webview|set_webview_zoom", Json{{"value", bad}}).ok);
    }
    // 1.1 is an acceptable zoom, so the refusal can only come from the calling window's label.
    EXPECT_FALSE(h.call("plugin:webview|set_webview_zoom", Json{{"value", 1.1}}, "tray-panel").ok);
    EXPECT_TRUE(h.host.calls.empty());
}

// The band along a frameless window's sides that resizes it, wider on a denser screen.
TEST(WindowEdges, TheBandAlongEachSideAndCornerResizes) {
    using platform::WindowEdge;
    struct Case {
        double x, y;
        int scale;
        std::optional<WindowEdge> edge;
    };
    // The window is 1000 by 600 and the band is 5 wide per unit of scale. At scale 1, x = 4.9 is
    // inside and 5 is not, while on the right it begins at 995. At scale 2, 9 is inside and 10 is
    // not. A point in two bands gives the corner, as (999, 2) gives north-east; points outside the
    // window, such as x = 1000 or -1, give no edge.
    const Case cases[] = {
        {500, 300, 1, std::nullopt},          {0, 0, 1, WindowEdge::NorthWest},
        {4.9, 300, 1, WindowEdge::West},      {5, 300, 1, std::nullopt},
        {995, 300, 1, WindowEdge::East},      {994.9, 300, 1, std::nullopt},
        {999, 599, 1, WindowEdge::SouthEast}, {500, 0, 1, WindowEdge::North},
        {500, 597, 1, WindowEdge::South},     {999, 2, 1, WindowEdge::NorthEast},
        {1, 598, 1, WindowEdge::SouthWest},   {9, 300, 2, WindowEdge::West},
        {10, 300, 2, std::nullopt},           {1000, 300, 1, std::nullopt},
        {-1, 300, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " scale " << c.scale);
        EXPECT_EQ(platform::window_edge_at(c.x, c.y, 1000, 600, c.scale), c.edge);
    }
}

} // namespace
} // namespace quvix::shell
