// The Windows test executable. Started with "--quvix-test-child <role>" it plays one of the
// child programs the process tests start (see os_support.h), so the tests need no program
// of the machine beyond this one; otherwise it runs the tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "platform/crash.h"
#include "platform/windows/win_text.h"

#include <shellapi.h>

namespace {

using quvix::platform::win::from_wide_lossy;
using quvix::platform::win::to_wide;

void child_write(DWORD stream, std::string_view bytes) {
    HANDLE out = ::GetStdHandle(stream);
    DWORD written = 0;
    while (!bytes.empty() && ::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        bytes.remove_prefix(written);
    }
}

std::string child_read_stdin() {
    std::string all;
    char buffer[65536];
    DWORD n = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0)
        all.append(buffer, n);
    return all;
}

std::string child_env(const wchar_t* name, std::string fallback) {
    wchar_t value[4096];
    DWORD n = ::GetEnvironmentVariableW(name, value, 4096);
    if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return fallback;
    return from_wide_lossy(std::wstring_view(value, n));
}

// The arguments as Windows programs parse their command line.
std::vector<std::string> child_arguments() {
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(from_wide_lossy(argv[i]));
    ::LocalFree(argv);
    return out;
}

void child_crash_hook(const quvix::platform::FatalSignal& sig) {
    child_write(STD_ERROR_HANDLE, sig.name + " " + sig.description + "\n");
}

int child_main(std::string_view role) {
    if (role == "out-err-exit3") {
        child_write(STD_OUTPUT_HANDLE, "out\n");
        child_write(STD_ERROR_HANDLE, "err");
        return 3;
    }
    if (role == "exit-zero") return 0;
    if (role == "echo-stdin-env-cwd") {
        child_write(STD_OUTPUT_HANDLE, child_read_stdin());
        wchar_t cwd[MAX_PATH];
        DWORD n = ::GetCurrentDirectoryW(MAX_PATH, cwd);
        child_write(STD_ERROR_HANDLE, child_env(L"QUVIX_A", "") + "|" + child_env(L"QUVIX_GONE", "unset") + "|" +
                                          from_wide_lossy(std::wstring_view(cwd, n)));
        return 0;
    }
    if (role == "stdin-kind") {
        // The null device is a character device; an inherited pipe is a pipe.
        const DWORD type = ::GetFileType(::GetStdHandle(STD_INPUT_HANDLE));
        child_write(STD_OUTPUT_HANDLE, type == FILE_TYPE_CHAR   ? "null\n"
                                       : type == FILE_TYPE_PIPE ? "pipe\n"
                                                                : "other\n");
        return 0;
    }
    if (role == "read-to-end-then-done") {
        child_read_stdin();
        child_write(STD_OUTPUT_HANDLE, "done\n");
        return 0;
    }
    if (role == "zeros-100000") {
        child_write(STD_OUTPUT_HANDLE, std::string(100000, '\0'));
        return 0;
    }
    if (role == "err-flood-then-out") {
        child_write(STD_ERROR_HANDLE, std::string(300000, 'e'));
        child_write(STD_OUTPUT_HANDLE, "out");
        return 0;
    }
    if (role == "grandchild-then-wait" || role == "grandchild-then-exit") {
        // The grandchild inherits our standard handles, as a shell's background job does.
        wchar_t exe[MAX_PATH];
        DWORD n = ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(exe, n) + L"\" --quvix-test-child sleep";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 90;
        child_write(STD_OUTPUT_HANDLE, std::to_string(pi.dwProcessId) + "\n");
        if (role == "grandchild-then-wait") ::WaitForSingleObject(pi.hProcess, INFINITE);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
        return 0;
    }
    if (role == "sleep") {
        ::Sleep(30000);
        return 0;
    }
    if (role == "ready-then-loop") {
        child_write(STD_OUTPUT_HANDLE, "ready\n");
        for (;;) ::Sleep(1000);
    }
    if (role == "print-args") {
        auto args = child_arguments();
        for (std::size_t i = 3; i < args.size(); ++i) child_write(STD_OUTPUT_HANDLE, args[i] + std::string(1, '\0'));
        return 0;
    }
    if (role == "crash") {
        // No error dialog and no debugger: the hook's line on stderr is what the test reads.
        ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
        (void)quvix::platform::install_fatal_signal_hook(child_crash_hook);
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        return 0;
    }
    return 99;
}

} // namespace

int main(int argc, char** argv) {
    // Standing in for the command interpreter (a test's ComSpec): the line it was started with.
    if (!child_env(L"QUVIX_TEST_PRINT_COMMAND_LINE", "").empty()) {
        child_write(STD_OUTPUT_HANDLE, from_wide_lossy(::GetCommandLineW()));
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--quvix-test-child") == 0) return child_main(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
