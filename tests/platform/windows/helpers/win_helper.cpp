// A second process for the Windows tests, small and separate from the test executable so
// that a copy of it can run from a throwaway install folder:
//   hold-lock <path>         takes the lock file at <path>, prints "locked" (or
//                            "held-elsewhere"), keeps it until its standard input ends
//   window                   opens a top-level window, prints "ready", exits 0 on WM_CLOSE
//   window-ignoring-close    the same, but ignores WM_CLOSE and runs until terminated
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_lock.h"
#include "platform/windows/win_text.h"

#include <shellapi.h>

namespace {

void helper_say(std::string_view line) {
    std::string text(line);
    text += '\n';
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void wait_for_stdin_end() {
    char buffer[256];
    DWORD n = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) {
    }
}

int hold_lock(const std::wstring& path) {
    auto lock = quvix::platform::LockFile::open(std::filesystem::path(path));
    if (!lock) {
        helper_say("error " + lock.error().display());
        return 2;
    }
    auto attempt = (*lock)->try_lock();
    if (!attempt) {
        helper_say("error " + attempt.error().display());
        return 2;
    }
    helper_say(*attempt == quvix::platform::FileLockAttempt::Acquired ? "locked" : "held-elsewhere");
    wait_for_stdin_end();
    return 0;
}

bool g_ignore_close = false;

LRESULT CALLBACK helper_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
        if (!g_ignore_close) ::DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

int run_window(bool ignore_close) {
    g_ignore_close = ignore_close;
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = helper_window_proc;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"QuvixTestHelperWindow";
    if (!::RegisterClassW(&window_class)) return 3;
    // Never shown: a top-level window is what the close request looks for.
    HWND window = ::CreateWindowExW(0, window_class.lpszClassName, L"helper", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                    nullptr, nullptr, window_class.hInstance, nullptr);
    if (!window) {
        helper_say("no-window");
        return 4;
    }
    helper_say("ready");
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}

} // namespace

int main() {
    int count = 0;
    std::unique_ptr<wchar_t*, decltype(&::LocalFree)> argv(::CommandLineToArgvW(::GetCommandLineW(), &count),
                                                           &::LocalFree);
    if (!argv || count < 2) return 64;
    const std::wstring_view role(argv.get()[1]);
    if (role == L"hold-lock" && count == 3) return hold_lock(argv.get()[2]);
    if (role == L"window") return run_window(false);
    if (role == L"window-ignoring-close") return run_window(true);
    return 64;
}
