/*
 * Exercises `ShellTrayWindows` against a window loop that the tests turn themselves, and compares
 * the built-in window icon with its PNG file. A call on the tray's windows posts a step to the
 * host, and a call that needs an answer waits for it up to the time given to the constructor. Some
 * tests let that wait run out and turn the queue afterwards; others turn it from a second thread
 * while the caller waits. The host lists what reached it, in order, and the tests compare that
 * list. Because two threads may use the host at once, one mutex guards its queue, its hold flags
 * and that list.
 */
#include "shell/tray_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include <zlib.h>

#include "app/application.h"
#include "app/dispatch.h"
#include "platform/known_folders.h"
#include "shell/app_context.h"
#include "shell/bridge.h"
#include "shell/event_hub.h"
#include "shell/main_window.h"
#include "shell/web_assets.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::shell {
namespace {

using namespace std::chrono_literals;

// A window loop the test turns by hand: posted steps wait in a queue until `run_posted`, and a
// step that reads a window's visibility may be held inside the host until `release`.
class ManualLoopHost final : public platform::NativeWindowHost {
  public:
    Result<void> create_window(const platform::NativeWindowOptions& options, const std::string&) override {
        record("create", options.label);
        created.push_back(options);
        return {};
    }
    // Written on the loop's thread; read once that thread has ended.
    std::vector<platform::NativeWindowOptions> created;
    bool show(std::string_view label) override { return record("show", label); }
    bool hide(std::string_view label) override { return record("hide", label); }
    bool minimize(std::string_view) override { return false; }
    bool toggle_maximize(std::string_view) override { return false; }
    std::optional<bool> is_maximized(std::string_view) override { return std::nullopt; }
    bool set_decorations(std::string_view, bool) override { return false; }
    bool set_skip_taskbar(std::string_view label, bool) override { return record("skip", label); }
    bool place(std::string_view label, int x, int y, int width, int height) override {
        {
            // The inner block gives the mutex back before `record` takes it again; it is not
            // recursive, so the same thread may not lock it twice.
            std::lock_guard lock(m_mutex);
            placed = {x, y, width, height};
        }
        // `record` comes first in the `&&`, so a move that is set to fail is still listed among
        // the calls.
        return record("place", label) && !place_fails;
    }
    bool set_shape(std::string_view label, int, int, int, int, int) override { return record("shape", label); }
    std::vector<std::string> labels() override {
        std::lock_guard lock(m_mutex);
        return windows;
    }
    // An unknown label returns false and leaves no entry in the calls, so tests that count calls
    // see only windows that were really removed.
    bool destroy(std::string_view label) override {
        {
            std::lock_guard lock(m_mutex);
            auto it = std::find(windows.begin(), windows.end(), label);
            if (it == windows.end()) return false;
            windows.erase(it);
        }
        return record("destroy", label);
    }
    std::optional<platform::WindowGeometry> geometry(std::string_view) override { return std::nullopt; }
    bool restore_geometry(std::string_view, const platform::WindowGeometry&) override { return false; }
    bool start_dragging(std::string_view) override { return false; }
    bool request_close(std::string_view) override { return false; }
    // Announces that a step is inside the host, then blocks while `hold` is in force. The wait
    // gives up the mutex, so the test's thread can still use `entered`, `calls` and `release`
    // meanwhile. The label is read only after the wait, which is what exposes a step that borrowed
    // its caller's text.
    std::optional<bool> is_visible(std::string_view label) override {
        std::unique_lock lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_hold; });
        m_calls.push_back("visible " + std::string(label));
        return true;
    }
    // Only queues the step. Nothing runs until some thread calls `run_posted`, and that thread
    // then plays the part of the window loop.
    void post(std::function<void()> task) override {
        std::lock_guard lock(m_mutex);
        m_posted.push_back(std::move(task));
    }
    void run() override {}
    void quit() override { quit_asked = true; }
    bool quit_asked = false;

    // Runs steps in the order they were posted until the queue is empty, including those posted by
    // a running step. Each one is taken out under the lock but run without it, since steps call
    // back into host methods that lock the same mutex.
    void run_posted() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(m_mutex);
                if (m_posted.empty()) return;
                task = std::move(m_posted.front());
                m_posted.pop_front();
            }
            task();
        }
    }
    // Has to be set before the step is picked up; a step that has already passed the wait in
    // `is_visible` is not stopped any more.
    void hold() {
        std::lock_guard lock(m_mutex);
        m_hold = true;
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }
    bool entered() {
        std::lock_guard lock(m_mutex);
        return m_entered;
    }
    std::vector<int> placed;
    bool place_fails = false;
    std::vector<std::string> windows{"main"};
    std::vector<std::string> calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

  private:
    // Returns true so that a method can note its call and report success in one expression.
    bool record(const char* what, std::string_view label) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::string(what) + " " + std::string(label));
        return true;
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_posted;
    std::vector<std::string> m_calls;
    bool m_hold = false, m_entered = false;
};

// Gives each test a real bridge without assets and tray windows that wait 50 ms for an answer. The
// tray windows are declared last and so destroyed first, before the host and the bridge they were
// built with.
class TrayShellLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        BridgeOptions options;
        // Port 0 lets the system pick a free port, so that a port already in use cannot fail the
        // set-up.
        options.port = 0;
        options.assets = &m_no_assets;
        auto bridge = Bridge::start(m_app, m_table, m_events, options);
        ASSERT_TRUE(bridge) << bridge.error().display();
        m_bridge = std::move(*bridge);
        m_windows = std::make_shared<ShellTrayWindows>(
            m_host, *m_bridge, m_tmp.path() / "window-state.json", [] {}, 50ms);
    }

    EventHub m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table;
    EmbeddedAssetSet m_no_assets;
    test::TempDir m_tmp{"quvix-tray-shell"};
    std::unique_ptr<Bridge> m_bridge;
    ManualLoopHost m_host;
    std::shared_ptr<ShellTrayWindows> m_windows;
};

TEST_F(TrayShellLoop, AStepTheCallerGaveUpOnNeverRuns) {
    {
        std::string label = "main";
        // The host does list "main", so an answered query would be true; false here means that the
        // wait ran out.
        EXPECT_FALSE(m_windows->exists(label)) << "the loop never ran: no answer";
        m_windows->hide(label);
        EXPECT_FALSE(m_windows->create_tray_panel()) << "a step that can fail reports that it did not run";
        // The text changes and then goes out of scope while the steps are still queued, so a step
        // that ran later could not count on it.
        label.assign("gone");
    }
    // The steps still queued do not keep the tray's windows alive.
    std::weak_ptr<ShellTrayWindows> gone = m_windows;
    // The fixture holds the only lasting reference, so the weak pointer expires at once unless a
    // queued step has kept a strong one.
    m_windows.reset();
    EXPECT_TRUE(gone.expired());
    m_host.run_posted();
    EXPECT_TRUE(m_host.calls().empty()) << "the loop ran steps of tray windows that are gone";
}

TEST_F(TrayShellLoop, AChangeWhoseWaitRanOutRunsInItsTurn) {
    // The loop is busy past every wait: the query, then the layout's move, clip and show.
    EXPECT_FALSE(m_windows->exists("tray-panel"));
    m_windows->lay_out_tray_panel(services::tray::PanelClientRect{10, 10, 300, 200}, 1.0,
                                  services::tray::TrayPanelRegion{0, 0, 200, 100, 16}, [] { return true; });
    m_host.run_posted();
    EXPECT_EQ(m_host.calls(), (std::vector<std::string>{"place tray-panel", "shape tray-panel", "show tray-panel"}))
        << "the answered query stays unrun; the window is moved before it is clipped, and shown once clipped";
}

// A layout that does not move the window is only clipped; one that is not the show's first
// clip does not show it again; one without cards is moved and stays hidden.
TEST_F(TrayShellLoop, ALayoutMovesOnlyWhenAskedAndShowsOnlyOnItsFirstClip) {
    int asked = 0;
    // Without a rectangle there is nothing to move. The callback answers false, so the clip is set
    // but no "show" may follow it.
    m_windows->lay_out_tray_panel(std::nullopt, 1.0, services::tray::TrayPanelRegion{0, 0, 200, 100, 16}, [&asked] {
        ++asked;
        return false;
    });
    // Without a region the callback must not be consulted at all: it would answer true, and a
    // "show" would then turn up in the calls.
    m_windows->lay_out_tray_panel(services::tray::PanelClientRect{10, 10, 300, 200}, 1.0, std::nullopt, [&asked] {
        ++asked;
        return true;
    });
    m_host.run_posted();
    EXPECT_EQ(m_host.calls(), (std::vector<std::string>{"shape tray-panel", "place tray-panel"}));
    EXPECT_EQ(asked, 1) << "only a set clip asks whether to show";
}

// A move the system refuses leaves the window where it was; the clip and the show's first
// reveal still happen.
TEST_F(TrayShellLoop, AFailedMoveStillClipsAndShows) {
    // The host still lists the refused move, so the expected calls are the same as for a move that
    // succeeds.
    m_host.place_fails = true;
    m_windows->lay_out_tray_panel(services::tray::PanelClientRect{10, 10, 300, 200}, 1.0,
                                  services::tray::TrayPanelRegion{0, 0, 200, 100, 16}, [] { return true; });
    m_host.run_posted();
    EXPECT_EQ(m_host.calls(), (std::vector<std::string>{"place tray-panel", "shape tray-panel", "show tray-panel"}));
}

// The page's offsets may carry the panel off any screen: the pixels saturate, halves go away
// from zero.
TEST_F(TrayShellLoop, PanelPlacesInWholePixelsThatSaturate) {
    auto never = [] { return false; };
    // At scale 2 the width 300.25 becomes 600.5 and rounds to 601, and the height 100.5 becomes
    // exactly 201. The two huge offsets stop at the ends of the 32-bit range, where a plain
    // conversion to int would be undefined.
    m_windows->lay_out_tray_panel(services::tray::PanelClientRect{1e300, -1e300, 300.25, 100.5}, 2.0, std::nullopt,
                                  never);
    m_host.run_posted();
    EXPECT_EQ(m_host.placed, (std::vector<int>{INT32_MAX, INT32_MIN, 601, 201}));
    // At scale 1, -0.75 goes to -1 and 0.25 to 0: the nearest whole pixel, where cutting off the
    // fraction would give 0 for both.
    m_windows->lay_out_tray_panel(services::tray::PanelClientRect{-0.75, 0.25, 1, 1}, 1.0, std::nullopt, never);
    m_host.run_posted();
    EXPECT_EQ(m_host.placed, (std::vector<int>{-1, 0, 1, 1}));
}

TEST_F(TrayShellLoop, AStepStillRunningWhenTheWaitEndsUsesItsOwnCopies) {
    // Long enough for the loop below to pick the step up before the caller gives up.
    auto windows = std::make_shared<ShellTrayWindows>(
        m_host, *m_bridge, m_tmp.path() / "state.json", [] {}, 300ms);
    m_host.hold();
    // This thread ends only after a step has entered `is_visible`. It is then stuck inside
    // `run_posted` until `release`, which therefore has to come before the join.
    std::thread loop([&] {
        while (!m_host.entered()) {
            m_host.run_posted();
            std::this_thread::yield();
        }
    });
    std::string label = "main";
    EXPECT_EQ(windows->is_visible(label), std::nullopt) << "the caller stops waiting while the step is held";
    // The new text has the same length, so it overwrites the old characters in place. A step that
    // kept a reference or a view would record "visible XXXX".
    label.assign("XXXX");
    m_host.release();
    loop.join();
    EXPECT_EQ(m_host.calls(), (std::vector<std::string>{"visible main"})) << "the late step read the caller's text";
}

TEST_F(TrayShellLoop, AnsweredStepsGiveTheirAnswers) {
    // The caller waits as long as a loaded machine may need to turn the loop.
    auto windows = std::make_shared<ShellTrayWindows>(
        m_host, *m_bridge, m_tmp.path() / "state.json", [] {}, 60s);
    std::thread turner([&] {
        const auto until = std::chrono::steady_clock::now() + 60s;
        // Two recorded calls are the normal end. The deadline lets the thread finish, and the join
        // return, even when a call never arrives.
        while (m_host.calls().size() < 2 && std::chrono::steady_clock::now() < until) {
            m_host.run_posted();
            std::this_thread::sleep_for(1ms);
        }
    });
    windows->show_and_focus("main");
    EXPECT_EQ(windows->is_visible("main"), std::optional<bool>(true));
    turner.join();
    EXPECT_EQ(m_host.calls(), (std::vector<std::string>{"show main", "visible main"}));
}

// Freeing a window (lightweight mode frees the main window) never ends the loop; when none is
// left, the log says the program stays in the tray.
TEST_F(TrayShellLoop, TheLastWindowGoneLeavesTheProgramInTheTray) {
    auto windows = std::make_shared<ShellTrayWindows>(
        m_host, *m_bridge, m_tmp.path() / "state.json", [] {}, 60s);
    test::TargetLogCapture log("quvix_lib");
    // The message says, in Chinese, that an exit request raised with no window alive was blocked
    // to keep the program running in the tray. The leading "info" is the level as the capture
    // renders it.
    const std::string line = "info 运行时触发退出请求（无存活窗口），阻止退出以保持托盘后台运行";
    // Set before the second thread starts, because this write does not take the host's mutex.
    m_host.windows = {"main", "tray-panel"};
    std::thread turner([&] {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (m_host.calls().size() < 2 && std::chrono::steady_clock::now() < until) {
            m_host.run_posted();
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_TRUE(windows->destroy("tray-panel"));
    EXPECT_FALSE(log.has(line)) << "the main window is still there";
    EXPECT_TRUE(windows->destroy("main"));
    // The join comes before the log is read, so the loop's last step has ended completely by then.
    turner.join();
    EXPECT_TRUE(log.has(line));
    EXPECT_FALSE(m_host.quit_asked);
}

// Lightweight mode rebuilds the main window from its entry in the window configuration, with
// every option of it; a configuration without one builds nothing and says so.
TEST_F(TrayShellLoop, TheMainWindowIsRebuiltOnlyFromItsConfiguredEntry) {
    AppConfig without_main;
    AppConfig with_main;
    with_main.windows.push_back(main_window_options());
    // Both configurations are held by pointer and outlive the loop. An empty `error` means that
    // the window must be built.
    struct Case {
        const char* name;
        const AppConfig* config;
        std::optional<std::string> error;
    };
    for (const Case& c :
         {Case{"no main entry", &without_main, "主窗口配置未找到"}, Case{"a main entry", &with_main, std::nullopt}}) {
        ManualLoopHost host;
        // A new host lists "main" from the start; the list is emptied to match a main window that
        // has been freed.
        host.windows.clear();
        auto windows = std::make_shared<ShellTrayWindows>(
            host, *m_bridge, m_tmp.path() / "state.json", [] {}, 60s, c.config);
        // The refused case records no call, so the turning thread cannot stop at a number of calls
        // as in the tests above. It runs until the caller has its answer.
        std::atomic<bool> done{false};
        std::thread turner([&] {
            while (!done.load()) {
                host.run_posted();
                std::this_thread::yield();
            }
        });
        auto created = windows->create_main_window();
        done.store(true);
        // The ASSERTs below may leave the test early, so the thread is joined before them;
        // destroying a thread that is still joinable terminates the process.
        turner.join();
        const auto calls = host.calls();
        const bool built = std::find(calls.begin(), calls.end(), "create main") != calls.end();
        if (c.error) {
            ASSERT_FALSE(created) << c.name;
            EXPECT_EQ(created.error().display(), *c.error) << c.name;
            EXPECT_FALSE(built) << c.name;
        } else {
            // The streamed text is evaluated only when the check fails, so `error()` is not called
            // on a result that holds a value.
            EXPECT_TRUE(created) << c.name << ": " << created.error().display();
            EXPECT_TRUE(built) << c.name;
            ASSERT_EQ(host.created.size(), 1u) << c.name;
            EXPECT_TRUE(host.created.front() == main_window_options()) << c.name;
        }
    }
}

// The windows' default icon and the tray's base picture are the 32-pixel image the installers
// and the executable carry: the pixels of icons/32x32.png (written unfiltered by its script).
TEST(DefaultWindowIcon, IsThePictureOfTheBundlesThirtyTwoPixelIcon) {
    auto self = platform::executable_path();
    const auto file =
        ((self ? self->parent_path() : std::filesystem::current_path()) / QUVIX_SOURCE_FROM_TESTS / "icons/32x32.png")
            .lexically_normal();
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    const std::string png{std::istreambuf_iterator<char>(in), {}};
    // Reads a big-endian number, so the bytes 00 00 00 20 give 32. Each char goes through uint8_t
    // first: where char is signed, a byte from 0x80 up would otherwise set all the higher bits
    // too.
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(png[at])) << 24 | std::uint32_t(std::uint8_t(png[at + 1])) << 16 |
               std::uint32_t(std::uint8_t(png[at + 2])) << 8 | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    std::string idat;
    // Starts behind the 8-byte signature. A chunk is length, type, data and checksum, 12 bytes
    // plus the data: a header with 13 bytes of data at 8 puts the next chunk at 33.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const auto length = be32(at);
        const auto kind = png.substr(at + 4, 4);
        if (kind == "IHDR") {
            ASSERT_EQ(be32(at + 8), 32u);
            ASSERT_EQ(be32(at + 12), 32u);
        }
        // The image data may be split over several chunks that form one zlib stream, so they are
        // joined before decompression.
        if (kind == "IDAT") idat += png.substr(at + 8, length);
        at += 12 + length;
    }
    // Each of the 32 rows has one filter byte and 128 bytes of RGBA, 129 in all and 4128 together.
    // An image without alpha would give only 32 * 97 = 3104 bytes and fail the size check.
    std::vector<unsigned char> raw(32 * (1 + 32 * 4));
    uLongf size = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()), Z_OK);
    ASSERT_EQ(size, raw.size());
    std::vector<std::uint8_t> pixels;
    for (std::size_t row = 0; row < 32; ++row) {
        // Filter 0 means that the row's bytes are the pixels themselves. Any other filter would
        // have to be undone before they could be compared.
        ASSERT_EQ(raw[row * 129], 0) << "row " << row << " is filtered";
        // Copies the row without its filter byte: for row 1 that is bytes 130 to 257 of the raw
        // data.
        pixels.insert(pixels.end(), raw.begin() + row * 129 + 1, raw.begin() + (row + 1) * 129);
    }
    const auto icon = default_window_icon();
    EXPECT_EQ(icon.width, 32);
    EXPECT_EQ(icon.height, 32);
    EXPECT_EQ(icon.rgba, pixels);
}

} // namespace
} // namespace quvix::shell
