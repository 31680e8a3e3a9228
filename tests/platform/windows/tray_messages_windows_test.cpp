// The watch in front of a window's procedure, on a real (hidden) window of the test's thread:
// what it answers stays answered, what it passes on reaches the window, and once it is gone
// the window is as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tray_messages.h"
#include "platform/windows/win_text.h"

namespace quvix::platform {
namespace {

class TrayWatchWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        WNDCLASSW cls{};
        cls.lpfnWndProc = ::DefWindowProcW;
        cls.hInstance = ::GetModuleHandleW(nullptr);
        cls.lpszClassName = L"QuvixTrayWatchTest";
        ::RegisterClassW(&cls);
        // A message-only window: it needs no display, as the tray icon's own does not.
        m_window = ::CreateWindowExW(0, cls.lpszClassName, L"abc", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance,
                                     nullptr);
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override {
        if (m_window) ::DestroyWindow(m_window);
    }
    HWND m_window = nullptr;
};

TEST_F(TrayWatchWindow, AnswersWhatItTakesAndPassesTheRestOn) {
    std::vector<TrayRawMessage> seen;
    auto watch = watch_tray_messages(m_window, 7, [&seen](const TrayRawMessage& raw) {
        seen.push_back(raw);
        return raw.message == WM_GETTEXTLENGTH && raw.wparam == 1 ? TrayRawAnswer::AnswerZero : TrayRawAnswer::PassOn;
    });
    ASSERT_TRUE(watch) << watch.error().display();
    // Passed on: the window's own procedure answers with its title's length.
    EXPECT_EQ(::SendMessageW(m_window, WM_GETTEXTLENGTH, 0, 0), 3);
    // Taken: answered 0, the window never hears it.
    EXPECT_EQ(::SendMessageW(m_window, WM_GETTEXTLENGTH, 1, 0), 0);
    ::SendMessageW(m_window, 6002, 5, WM_RBUTTONUP);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].message, 6002u);
    EXPECT_EQ(seen[2].wparam, 5u);
    EXPECT_EQ(seen[2].lparam, WM_RBUTTONUP);

    watch->reset();
    EXPECT_EQ(::SendMessageW(m_window, WM_GETTEXTLENGTH, 1, 0), 3);
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(TrayWatchWindow, AWindowWithoutAnIconHasNoRectangleAndNoWindowNoWatch) {
    EXPECT_TRUE(tray_has_raw_messages());
    EXPECT_FALSE(tray_icon_rect_known(m_window, 1));
    EXPECT_FALSE(watch_tray_messages(nullptr, 7, [](const TrayRawMessage&) { return TrayRawAnswer::PassOn; }));
    EXPECT_FALSE(open_popup_menu_at(m_window, nullptr, 0, 0));
}

// A watch that cannot be installed is logged with the system's error as its errors are told
// everywhere: the message and its code.
TEST_F(TrayWatchWindow, AWindowThatIsGoneIsRefusedWithTheSystemsError) {
    ::DestroyWindow(m_window);
    auto watch = watch_tray_messages(m_window, 7, [](const TrayRawMessage&) { return TrayRawAnswer::PassOn; });
    m_window = nullptr;
    ASSERT_FALSE(watch);
    EXPECT_EQ(watch.error().display(), win::os_error(ERROR_INVALID_WINDOW_HANDLE).text());
    EXPECT_NE(watch.error().display().find("(os error 1400)"), std::string::npos);
}

} // namespace
} // namespace quvix::platform
