// The tray panel placed and clipped by its handle, on a real framed window (Wine's null
// display driver gives real top-level windows that are never shown): the client area lands
// on the asked rectangle whatever the frame, and the region sits on the client area.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/panel_window.h"
#include "platform/windows/win_text.h"
#include "support/log_capture.h"

namespace quvix::platform {
namespace {

class PanelWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        WNDCLASSW cls{};
        cls.lpfnWndProc = ::DefWindowProcW;
        cls.hInstance = ::GetModuleHandleW(nullptr);
        cls.lpszClassName = L"QuvixPanelWindowTest";
        ::RegisterClassW(&cls);
        // A thick frame and a caption: the client area is well inside the outer rectangle.
        m_window = ::CreateWindowExW(0, cls.lpszClassName, L"panel", WS_OVERLAPPEDWINDOW, 40, 40, 200, 150, nullptr,
                                     nullptr, cls.hInstance, nullptr);
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override {
        if (m_window) ::DestroyWindow(m_window);
    }
    HWND m_window = nullptr;
};

TEST_F(PanelWindow, TheClientAreaLandsOnTheAskedRectangle) {
    ASSERT_TRUE(place_window_client_area(m_window, 300, 120, 420, 260));
    RECT client{};
    POINT origin{0, 0};
    ASSERT_TRUE(::GetClientRect(m_window, &client));
    ASSERT_TRUE(::ClientToScreen(m_window, &origin));
    EXPECT_EQ(origin.x, 300);
    EXPECT_EQ(origin.y, 120);
    EXPECT_EQ(client.right - client.left, 420);
    EXPECT_EQ(client.bottom - client.top, 260);
    RECT outer{};
    ASSERT_TRUE(::GetWindowRect(m_window, &outer));
    EXPECT_LT(outer.top, origin.y) << "the frame stays outside the asked rectangle";
}

TEST_F(PanelWindow, TheRegionIsMeasuredFromTheClientOrigin) {
    ASSERT_TRUE(place_window_client_area(m_window, 300, 120, 420, 260));
    ASSERT_TRUE(clip_window_client_area(m_window, 0, 0, 401, 201, 24));
    RECT outer{}, box{};
    POINT origin{0, 0};
    ASSERT_TRUE(::GetWindowRect(m_window, &outer));
    ASSERT_TRUE(::ClientToScreen(m_window, &origin));
    ASSERT_NE(::GetWindowRgnBox(m_window, &box), ERROR);
    // A window's region is in window coordinates: its box starts where the client area does.
    EXPECT_EQ(box.left, origin.x - outer.left);
    EXPECT_EQ(box.top, origin.y - outer.top);
    // A rounded region leaves out its right and bottom edge: the "one past" the caller adds
    // makes it cover the cards' last pixels, no more.
    EXPECT_EQ(box.right - box.left, 400);
    EXPECT_EQ(box.bottom - box.top, 200);
}

// The caller's pixels are already held inside the 32-bit range; adding the frame's share
// must not carry them round to the other end of it.
TEST_F(PanelWindow, RectanglesAtTheRangesEdgeStayOnTheirSide) {
    ASSERT_TRUE(place_window_client_area(m_window, INT32_MIN, 120, 420, 260));
    RECT outer{};
    ASSERT_TRUE(::GetWindowRect(m_window, &outer));
    EXPECT_LT(outer.left, 0) << "a client area far to the left puts the window there, not far to the right";

    ASSERT_TRUE(place_window_client_area(m_window, 300, 120, 420, 260));
    ASSERT_TRUE(clip_window_client_area(m_window, 0, 0, INT32_MAX, 201, 16));
    RECT box{};
    POINT origin{0, 0};
    ASSERT_TRUE(::GetWindowRect(m_window, &outer));
    ASSERT_TRUE(::ClientToScreen(m_window, &origin));
    ASSERT_NE(::GetWindowRgnBox(m_window, &box), ERROR);
    EXPECT_EQ(box.left, origin.x - outer.left);
    EXPECT_GT(box.right, box.left + 400) << "cards wider than the range clip to its end, not before the client area";
}

// The move says why it could not measure the frame; the clip of a window that is gone stops
// without a word, since the move before it has already told.
TEST_F(PanelWindow, AWindowThatIsGoneIsNeitherPlacedNorClipped) {
    ::DestroyWindow(m_window);
    const HWND gone = m_window;
    m_window = nullptr;
    test::TargetLogCapture log("quvix_lib::tray_panel");
    EXPECT_FALSE(place_window_client_area(gone, 0, 0, 100, 100));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"warning [TrayPanel] 读取 Windows 窗口边距失败"}));
    EXPECT_FALSE(clip_window_client_area(gone, 0, 0, 100, 100, 16));
    EXPECT_EQ(log.lines().size(), 1u);
}

} // namespace
} // namespace quvix::platform
