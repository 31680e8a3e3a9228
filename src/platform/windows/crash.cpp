#include "platform/crash.h"

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <csignal>

#include <fmt/format.h>

namespace quvix::platform {
namespace {

std::atomic<FatalSignalHook> g_crash_hook{nullptr};
LPTOP_LEVEL_EXCEPTION_FILTER g_previous_filter = nullptr;
void (*g_previous_abort)(int) = SIG_DFL;

// Thread descriptions exist from Windows 10 1607 on, and MinGW's headers do not declare
// them: both functions are looked up in kernel32 at run time, so the program still starts
// on older systems, where a thread simply has no name.
using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

template <class Fn> Fn crash_kernel32_function(const char* name) {
    HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    if (!kernel32) return nullptr;
    // Through void*: a direct cast between the two function types draws -Wcast-function-type.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(kernel32, name)));
}

GetThreadDescriptionFn crash_get_thread_description() {
    static const auto fn = crash_kernel32_function<GetThreadDescriptionFn>("GetThreadDescription");
    return fn;
}

SetThreadDescriptionFn crash_set_thread_description() {
    static const auto fn = crash_kernel32_function<SetThreadDescriptionFn>("SetThreadDescription");
    return fn;
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
    if (FatalSignalHook hook = g_crash_hook.load()) {
        FatalSignal sig;
        sig.number = static_cast<int>(info->ExceptionRecord->ExceptionCode);
        sig.name = fmt::format("0x{:08X}", static_cast<unsigned>(info->ExceptionRecord->ExceptionCode));
        sig.description = info->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION
                              ? "access violation"
                              : "unhandled structured exception";
        if (info->ExceptionRecord->NumberParameters >= 2)
            sig.fault_address = static_cast<std::uintptr_t>(info->ExceptionRecord->ExceptionInformation[1]);
        sig.instruction = reinterpret_cast<std::uintptr_t>(info->ExceptionRecord->ExceptionAddress);
        hook(sig);
    }
    return g_previous_filter ? g_previous_filter(info) : EXCEPTION_CONTINUE_SEARCH;
}

void on_abort(int signo) {
    if (FatalSignalHook hook = g_crash_hook.load()) {
        FatalSignal sig;
        sig.number = signo;
        sig.name = "SIGABRT";
        sig.description = "aborted";
        hook(sig);
    }
    std::signal(SIGABRT, g_previous_abort);
    std::raise(SIGABRT);
}

} // namespace

Result<void> install_fatal_signal_hook(FatalSignalHook hook) {
    (void)is_main_thread(); // fixes the main thread's id: the hook is installed from it
    if (!g_crash_hook.exchange(hook)) {
        g_previous_filter = SetUnhandledExceptionFilter(on_unhandled_exception);
        g_previous_abort = std::signal(SIGABRT, on_abort);
    }
    return ok();
}

void ensure_signal_stack() {
    ULONG size = 64 * 1024;
    SetThreadStackGuarantee(&size);
}

std::string capture_backtrace(int skip) {
    void* frames[128];
    USHORT count = CaptureStackBackTrace(static_cast<DWORD>(1 + (skip > 0 ? skip : 0)), 128, frames, nullptr);
    std::string out;
    for (USHORT i = 0; i < count; ++i) {
        auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        out += fmt::format("{:>4}: {:#018x} - {}\n", i, address, describe_code_address(address));
    }
    if (!out.empty()) out.pop_back();
    return out;
}

std::string describe_code_address(std::uintptr_t address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &module))
        return fmt::format("{:#x}", address);
    char name[MAX_PATH] = {};
    GetModuleFileNameA(module, name, MAX_PATH);
    return fmt::format("{} (+{:#x})", name, address - reinterpret_cast<std::uintptr_t>(module));
}

bool is_main_thread() {
    static const DWORD main_id = GetCurrentThreadId(); // first call happens at install, on the main thread
    return GetCurrentThreadId() == main_id;
}

std::optional<std::string> current_thread_name() {
    auto get_description = crash_get_thread_description();
    if (!get_description) return std::nullopt;
    PWSTR wide = nullptr;
    if (FAILED(get_description(GetCurrentThread(), &wide)) || !wide) return std::nullopt;
    int len = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string name(len > 0 ? len - 1 : 0, '\0');
    if (len > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, name.data(), len, nullptr, nullptr);
    LocalFree(wide);
    if (name.empty()) return std::nullopt;
    return name;
}

void set_current_thread_name(const std::string& name) {
    auto set_description = crash_set_thread_description();
    if (!set_description) return;
    int len = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
    std::wstring wide(len > 0 ? len - 1 : 0, L'\0');
    if (len > 1) MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), len);
    set_description(GetCurrentThread(), wide.c_str());
}

} // namespace quvix::platform
#endif
