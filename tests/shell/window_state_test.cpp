/*
 * Window places travel through a JSON file between two runs of the shell, and a recording host
 * stands in for the real windows so that its call list can be compared. The path under test is
 * `save_window_state_before_exit`, then `read_window_states`, then `restore_window_state` in the
 * next run, with `fit_window_to_screen` correcting the place afterwards. Each test works in its
 * own temporary home, so no saved place leaks from one into another. Where calls are compared, the
 * list is cleared first, so that only the step under test shows in it.
 */
#include "shell/window_state.h"

#include <gtest/gtest.h>

#include "platform/fake/recording_window_host.h"
#include "shell/main_window.h"
#include "support/temp_home.h"

namespace quvix::shell {
namespace {

TEST(WindowState, PlacesSurviveARunAndTheTrayPanelIsNeverKept) {
    test::TempHome home;
    const auto file = window_state_file(home.path());
    platform::RecordingWindowHost host;
    ASSERT_TRUE(host.create_window(main_window_options(), "http://127.0.0.1:1/"));
    platform::NativeWindowOptions panel;
    panel.label = "tray-panel";
    ASSERT_TRUE(host.create_window(panel, "http://127.0.0.1:1/"));
    // The geometry given for `main` ends in false while the `maximized` set names the window. The
    // test expects true in the file, so the saved flag has to follow the set.
    host.geometries["main"] = {40, -20, 1300, 800, false};
    host.geometries["tray-panel"] = {5, 5, 300, 400, false};
    host.maximized.insert("main");

    save_window_state_before_exit(host, file);
    auto states = read_window_states(file);
    ASSERT_TRUE(states) << states.error().display();
    // Both windows had a geometry at exit, so a single entry shows that the panel was left out on
    // purpose and not for want of data.
    ASSERT_EQ(states->size(), 1u);
    const auto& main = states->at("main");
    EXPECT_EQ(std::tuple(main.x, main.y, main.width, main.height, main.maximized),
              std::tuple(40, -20, 1300, 800, true));

    // The next run puts the window back, maximized as it was.
    platform::RecordingWindowHost next;
    ASSERT_TRUE(next.create_window(main_window_options(), "http://127.0.0.1:1/"));
    next.calls.clear();
    restore_window_state(next, main_window_options(), file);
    EXPECT_EQ(next.calls, std::vector<std::string>{"restore_geometry main 40,-20 1300x800 maximized"});
    // The file has no entry for the panel, so this restore adds no call and the count stays at the
    // one made for `main`.
    restore_window_state(next, panel, file);
    EXPECT_EQ(next.calls.size(), 1u);
}

TEST(WindowState, ASavedPlaceBelowTheMinimumGrowsToIt) {
    test::TempHome home;
    const auto file = window_state_file(home.path());
    test::write_text(file, R"({"main":{"x":1,"y":2,"width":300,"height":200,"maximized":false}})");
    platform::RecordingWindowHost host;
    ASSERT_TRUE(host.create_window(main_window_options(), "http://127.0.0.1:1/"));
    host.calls.clear();
    restore_window_state(host, main_window_options(), file);
    // Each side grows by itself, 300 to 1000 and 200 to 640, while the position 1,2 stays as
    // saved.
    EXPECT_EQ(host.calls, std::vector<std::string>{"restore_geometry main 1,2 1000x640"});
}

TEST(WindowState, DamagedFilesRestoreNothingAndAreReplacedAtExit) {
    struct Case {
        const char* name;
        std::string text;
        // Tells text that does not parse at all, which is an error, from text that parses but
        // holds no usable entry, which is an empty result.
        bool readable;
    };
    // Where only one value is bad, the rest would pass: 1100x650 lies above the 1000x640 minimum.
    // A missing `maximized` is no fault either, as the fitting test below restores places without
    // it. 99999999999 does not fit a 32-bit integer.
    const std::vector<Case> cases = {
        {"not JSON", "{\"main\":", false},
        {"not an object", "[1,2]", true},
        {"wrong types", R"({"main":{"x":"1","y":2,"width":1100,"height":650}})", true},
        {"sizes not positive", R"({"main":{"x":1,"y":2,"width":0,"height":650}})", true},
        {"coordinates beyond any screen", R"({"main":{"x":99999999999,"y":2,"width":1100,"height":650}})", true},
        {"maximized not a flag", R"({"main":{"x":1,"y":2,"width":1100,"height":650,"maximized":1}})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        const auto file = window_state_file(home.path());
        test::write_text(file, c.text);
        auto states = read_window_states(file);
        EXPECT_EQ(states.has_value(), c.readable);
        if (states) {
            EXPECT_TRUE(states->empty());
        }

        platform::RecordingWindowHost host;
        ASSERT_TRUE(host.create_window(main_window_options(), "http://127.0.0.1:1/"));
        host.calls.clear();
        restore_window_state(host, main_window_options(), file);
        EXPECT_TRUE(host.calls.empty());

        // Saving has to work over a file that could not be read, or one damaged file would keep
        // every later run from remembering its place.
        save_window_state_before_exit(host, file);
        auto saved = read_window_states(file);
        ASSERT_TRUE(saved) << saved.error().display();
        // The width must come from the host's window: the file gave no entry, and three of the
        // texts do not even contain 1100.
        EXPECT_EQ(saved->at("main").width, 1100);
    }
}

TEST(WindowState, AWindowGoneBeforeExitKeepsItsLastPlace) {
    test::TempHome home;
    const auto file = window_state_file(home.path());
    test::write_text(file, R"({"main":{"x":7,"y":8,"width":1200,"height":700,"maximized":false}})");
    platform::RecordingWindowHost host; // no main window this run (lightweight mode)
    // This host has nothing to report for `main`, so the entry already in the file must be carried
    // over. Writing only the windows that exist now would lose x = 7.
    save_window_state_before_exit(host, file);
    auto states = read_window_states(file);
    ASSERT_TRUE(states);
    EXPECT_EQ(states->at("main").x, 7);
}

// The place kept from the last run goes through the fitting before the window is first shown:
// a screen that is smaller or gone since then must not leave the window out of sight.
TEST(WindowState, AKeptPlaceIsFittedToTheScreenItOpensOn) {
    // The first four numbers are the whole screen and the next four its work area, which is 40
    // lower in height on `right` and `wide`. The closing flag marks the primary screen.
    const platform::MonitorArea laptop{0, 0, 1280, 800, 0, 0, 1280, 800, 1, true};
    const platform::MonitorArea right{1280, 0, 1920, 1080, 1280, 0, 1920, 1040, 1, false};
    const platform::MonitorArea wide{0, 0, 1920, 1080, 0, 0, 1920, 1040, 1, true};
    struct Case {
        const char* name;
        std::string kept;
        std::vector<platform::MonitorArea> screens;
        std::vector<std::string> placed; // the fitting's calls after the restore
        int frame_width = 0, frame_height = 0;
        bool fullscreen = false;
    };
    // A place is moved no further than needed. With 1280x800 to fill, a 1100x700 window at
    // 3000,2000 stops at 1280-1100 = 180 and 800-700 = 100, against the far corner and not
    // centred. `right` is listed first there, so taking the first screen would fail. With a frame
    // of 80x160, the inner size becomes 1920-80 = 1840 by 1040-160 = 880. At 1400,20 the window
    // ends at 2500,720, inside the second screen, so it stays.
    const std::vector<Case> cases = {
        {"beyond every screen: the primary one takes it",
         R"({"x":3000,"y":2000,"width":1100,"height":700})",
         {right, laptop},
         {"move_outer main 180,100"}},
        {"larger than the screen",
         R"({"x":0,"y":0,"width":1400,"height":900})",
         {laptop},
         {"set_inner_size main 1280x800", "move_outer main 0,0"}},
        // The frame's thickness stays out of the new size: the outer size becomes the work area's.
        {"larger than the screen, with a frame",
         R"({"x":0,"y":0,"width":1920,"height":1040})",
         {wide},
         {"set_inner_size main 1840x880", "move_outer main 0,0"},
         80,
         160},
        {"left of the screen", R"({"x":-300,"y":10,"width":1100,"height":700})", {laptop}, {"move_outer main 0,10"}},
        {"inside the screen", R"({"x":20,"y":30,"width":1100,"height":700})", {laptop}, {}},
        {"on a second screen", R"({"x":1400,"y":20,"width":1100,"height":700})", {laptop, right}, {}},
        {"maximized", R"({"x":3000,"y":2000,"width":1100,"height":700,"maximized":true})", {laptop}, {}},
        {"full screen", R"({"x":3000,"y":2000,"width":1100,"height":700})", {laptop}, {}, 0, 0, true},
        {"no screen known", R"({"x":3000,"y":2000,"width":1100,"height":700})", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        const auto file = window_state_file(home.path());
        test::write_text(file, std::string(R"({"main":)") + c.kept + "}");
        platform::RecordingWindowHost host;
        host.screens = c.screens;
        host.frame_width = c.frame_width;
        host.frame_height = c.frame_height;
        ASSERT_TRUE(host.create_window(main_window_options(), "http://127.0.0.1:1/"));
        restore_window_state(host, main_window_options(), file);
        // Full screen is set on the host only after the restore, as it is no part of the kept
        // place; the fitting alone has to notice it and leave the window be.
        if (c.fullscreen) host.fullscreen.insert("main");
        // Drops the calls of creating and restoring, so that an empty `placed` means the fitting
        // itself did nothing.
        host.calls.clear();
        fit_window_to_screen(host);
        EXPECT_EQ(host.calls, c.placed);
        EXPECT_TRUE(host.visible.empty()); // fitted while still hidden
    }
}

} // namespace
} // namespace quvix::shell
