#include "platform/restart.h"

#include "platform/windows/win_text.h"

namespace quvix::platform {

// Windows has no exec: start a new process with the same command line, then leave.
Result<void> restart_current_process(const std::vector<std::string>& args) {
    wchar_t exe[32768];
    DWORD length = ::GetModuleFileNameW(nullptr, exe, static_cast<DWORD>(std::size(exe)));
    if (length == 0 || length == std::size(exe)) return app_error_io("GetModuleFileNameW", win::last_os_error());
    std::wstring command = L"\"" + std::wstring(exe, length) + L"\"";
    for (const auto& a : args) command += L" \"" + win::to_wide(a) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return app_error_io(win::from_wide_lossy(std::wstring(exe, length)), win::last_os_error());
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    ::ExitProcess(0);
}

} // namespace quvix::platform
