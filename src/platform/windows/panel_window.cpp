// The tray panel's window by its handle: client-area placement through the frame the window
// really has, and its rounded region.

#include "platform/panel_window.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/log/logging.h"
#include "platform/windows/win_text.h"

namespace quvix::platform {

namespace {

auto panel_log() { return core::log::log_target("quvix_lib::tray_panel"); }

// A coordinate or length plus the frame's share, held at the ends of Windows' 32-bit range:
// a client area asked at the range's edge must not wrap round to the opposite side.
int saturated_sum(std::int64_t a, std::int64_t b) {
    return static_cast<int>(
        std::clamp<std::int64_t>(a + b, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// GetDpiForWindow exists from Windows 10 1607 on; before, every window has the system's
// DPI and a move never changes it (0: unknown, no second placement).
UINT window_dpi(HWND window) {
    using DpiForWindow = UINT(WINAPI*)(HWND);
    static const auto dpi_for_window = reinterpret_cast<DpiForWindow>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    return dpi_for_window ? dpi_for_window(window) : 0;
}

bool set_client_rect(HWND window, int x, int y, int width, int height) {
    RECT outer{}, client{};
    POINT origin{0, 0};
    if (!::GetWindowRect(window, &outer) || !::GetClientRect(window, &client) || !::ClientToScreen(window, &origin)) {
        panel_log()->warn("[TrayPanel] 读取 Windows 窗口边距失败");
        return false;
    }
    // The frame's share of each edge, as the window has it now.
    const int new_x = saturated_sum(x, std::int64_t{outer.left} - origin.x);
    const int new_y = saturated_sum(y, std::int64_t{outer.top} - origin.y);
    const int new_w =
        saturated_sum(width, (std::int64_t{outer.right} - outer.left) - (std::int64_t{client.right} - client.left));
    const int new_h =
        saturated_sum(height, (std::int64_t{outer.bottom} - outer.top) - (std::int64_t{client.bottom} - client.top));
    return ::SetWindowPos(window, nullptr, new_x, new_y, new_w, new_h, SWP_NOACTIVATE | SWP_NOZORDER) != 0;
}

} // namespace

bool place_window_client_area(void* handle, int x, int y, int width, int height) {
    const HWND window = static_cast<HWND>(handle);
    const UINT dpi_before = window_dpi(window);
    const bool placed = set_client_rect(window, x, y, width, height);
    // A move onto a monitor of another scale gives the frame another thickness; the DPI is
    // asked again also after a failed first try, which the second then makes good.
    const UINT dpi_after = window_dpi(window);
    if (dpi_after != dpi_before) return set_client_rect(window, x, y, width, height);
    return placed;
}

bool clip_window_client_area(void* handle, int left, int top, int right, int bottom, int corner) {
    const HWND window = static_cast<HWND>(handle);
    RECT outer{};
    POINT origin{0, 0};
    if (!::GetWindowRect(window, &outer) || !::ClientToScreen(window, &origin)) return false;
    // A window's region is in window coordinates: the frame's top-left corner is 0, 0.
    const std::int64_t dx = std::int64_t{origin.x} - outer.left, dy = std::int64_t{origin.y} - outer.top;
    HRGN region = ::CreateRoundRectRgn(saturated_sum(dx, left), saturated_sum(dy, top), saturated_sum(dx, right),
                                       saturated_sum(dy, bottom), corner, corner);
    if (!region) {
        panel_log()->warn("[TrayPanel] 创建 Windows 面板区域失败");
        return false;
    }
    // Once set, the region belongs to the window.
    if (!::SetWindowRgn(window, region, TRUE)) {
        ::DeleteObject(region);
        panel_log()->warn("[TrayPanel] 设置 Windows 面板区域失败");
        return false;
    }
    return true;
}

} // namespace quvix::platform
