// A second process for the Windows tests, small and separate from the test executable so
// that a copy of it can run from a throwaway install folder:
//   hold-lock <path>         takes the lock file at <path>, prints "locked" (or
//                            "held-elsewhere"), keeps it until its standard input ends
//   window                   opens a top-level window, prints "ready", exits 0 on WM_CLOSE
//   window-ignoring-close    the same, but ignores WM_CLOSE and runs until terminated
//   wait-file <path>         writes its id to <path>.started, then exits 0 once <path> exists
//   parent-of <path>         starts a second copy as "wait-file <path>" and waits for it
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

int wait_file(const std::wstring& path) {
    const std::wstring started = path + L".started";
    // Its id, for a test that must know when this process has ended.
    const std::string pid = std::to_string(::GetCurrentProcessId());
    HANDLE file = ::CreateFileW(started.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    ::CloseHandle(file);
    while (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) ::Sleep(10);
    return 0;
}

int parent_of(const std::wstring& path) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" wait-file \"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return 3;
    ::CloseHandle(info.hThread);
    ::WaitForSingleObject(info.hProcess, INFINITE);
    ::CloseHandle(info.hProcess);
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
    if (role == L"wait-file" && count == 3) return wait_file(argv.get()[2]);
    if (role == L"parent-of" && count == 3) return parent_of(argv.get()[2]);
    if (role == L"window") return run_window(false);
    if (role == L"window-ignoring-close") return run_window(true);
    return 64;
}
