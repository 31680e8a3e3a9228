// The tray icon's message window watched through a window subclass (comctl32), so the
// click fallback sees the icon's notifications before the tray library does.

#include "platform/tray_messages.h"

#include "platform/platform_error.h"
#include "platform/windows/win_text.h"

#include <commctrl.h>
#include <shellapi.h>

namespace quvix::platform {

namespace {

// Each watch owns its callback; the subclass's reference data points at it while installed.
class WindowSubclassWatch final : public TrayMessageWatch {
  public:
    WindowSubclassWatch(HWND window, UINT_PTR id, std::function<TrayRawAnswer(const TrayRawMessage&)> on_message)
        : m_window(window), m_id(id), m_on_message(std::move(on_message)) {}
    ~WindowSubclassWatch() override {
        if (m_installed) ::RemoveWindowSubclass(m_window, &WindowSubclassWatch::procedure, m_id);
    }
    Result<void> install() {
        // The system's error as every OS error is told: its message and its code.
        if (!::SetWindowSubclass(m_window, &WindowSubclassWatch::procedure, m_id, reinterpret_cast<DWORD_PTR>(this)))
            return std::unexpected(AppError::message(win::last_os_error().text()));
        m_installed = true;
        return {};
    }

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                      DWORD_PTR data) {
        auto* self = reinterpret_cast<WindowSubclassWatch*>(data);
        const TrayRawMessage raw{message, static_cast<std::uintptr_t>(wparam), static_cast<std::intptr_t>(lparam)};
        if (self && self->m_on_message && self->m_on_message(raw) == TrayRawAnswer::AnswerZero) return 0;
        return ::DefSubclassProc(window, message, wparam, lparam);
    }

    HWND m_window;
    UINT_PTR m_id;
    bool m_installed = false;
    std::function<TrayRawAnswer(const TrayRawMessage&)> m_on_message;
};

} // namespace

bool tray_has_raw_messages() { return true; }

Result<std::unique_ptr<TrayMessageWatch>>
watch_tray_messages(void* window, std::uint32_t watch_id,
                    std::function<TrayRawAnswer(const TrayRawMessage&)> on_message) {
    // Told as the subclass call would fail on it; not every comctl32 (Wine's) refuses a window
    // that is gone.
    if (!window || !::IsWindow(static_cast<HWND>(window)))
        return std::unexpected(AppError::message(win::os_error(ERROR_INVALID_WINDOW_HANDLE).text()));
    auto watch = std::make_unique<WindowSubclassWatch>(static_cast<HWND>(window), watch_id, std::move(on_message));
    if (auto installed = watch->install(); !installed) return std::unexpected(std::move(installed).error());
    return std::unique_ptr<TrayMessageWatch>(std::move(watch));
}

bool tray_icon_rect_known(void* window, std::uint32_t icon_id) {
    // Looked up at run time: a shell (or Wine) without it simply reports no rectangle.
    using GetRect = HRESULT(WINAPI*)(const NOTIFYICONIDENTIFIER*, RECT*);
    static const auto get_rect = reinterpret_cast<GetRect>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"shell32.dll"), "Shell_NotifyIconGetRect")));
    if (!get_rect) return false;
    NOTIFYICONIDENTIFIER identifier{};
    identifier.cbSize = sizeof(identifier);
    identifier.hWnd = static_cast<HWND>(window);
    identifier.uID = icon_id;
    identifier.guidItem = GUID{};
    RECT rect{};
    return SUCCEEDED(get_rect(&identifier, &rect));
}

std::optional<std::pair<int, int>> pointer_position() {
    POINT point{};
    if (!::GetCursorPos(&point)) return std::nullopt;
    return std::pair{static_cast<int>(point.x), static_cast<int>(point.y)};
}

Result<void> open_popup_menu_at(void* owner, void* menu, int x, int y) {
    if (!owner || !menu) return std::unexpected(AppError::message("the tray icon has no menu"));
    ::SetForegroundWindow(static_cast<HWND>(owner));
    if (!::TrackPopupMenu(static_cast<HMENU>(menu), TPM_BOTTOMALIGN, x, y, 0, static_cast<HWND>(owner), nullptr))
        return std::unexpected(AppError::message(win::last_os_error().message));
    return {};
}

} // namespace quvix::platform
