#include "platform/signals.h"

#ifdef _WIN32
#include <windows.h>

#include <condition_variable>
#include <mutex>

namespace quvix::platform {
namespace {

std::mutex g_mutex;
std::condition_variable g_cv;
bool g_requested = false;
int g_signal = 0;

void record(int code) {
    {
        std::lock_guard lock(g_mutex);
        g_requested = true;
        g_signal = code;
    }
    g_cv.notify_all();
}

BOOL WINAPI on_console_event(DWORD type) {
    record(static_cast<int>(type) + 1);
    // Returning TRUE keeps the process alive until the main thread has shut down.
    return TRUE;
}

} // namespace

Result<void> install_termination_handlers() {
    if (!SetConsoleCtrlHandler(on_console_event, TRUE))
        return app_error_io("console control handler", IoError::from_error_code(std::error_code(
                                                           static_cast<int>(GetLastError()), std::system_category())));
    return ok();
}

int wait_for_termination() {
    std::unique_lock lock(g_mutex);
    g_cv.wait(lock, [] { return g_requested; });
    return g_signal;
}

void request_termination() { record(0); }

void end_process_abruptly() {
    ::TerminateProcess(::GetCurrentProcess(), 137);
    ::ExitProcess(137); // not reached
}

} // namespace quvix::platform
#endif
