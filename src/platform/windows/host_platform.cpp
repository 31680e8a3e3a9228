#include "platform/host_platform.h"

#include <windows.h>

#include "core/text/file_url.h"

namespace quvix::platform {

HostOs host_os() { return HostOs::Windows; }

char path_list_separator() { return ';'; }

std::string local_path_of_file_url(std::string url_path) {
    if (core::text::has_drive_after_slash(url_path)) url_path.erase(0, 1);
    return url_path;
}

std::optional<std::string> local_path_of_url_segments(const std::vector<std::string>& segments) {
    return core::text::windows_path_of_url_segments(std::nullopt, segments);
}

std::optional<std::string> share_path_of_url_segments(std::string_view host, const std::vector<std::string>& segments) {
    return core::text::windows_path_of_url_segments(host, segments);
}

// Everything that is not ARM64 counts as X64 (an x86 machine runs the x64 package's fallback).
// The emulation query comes first: under x64 emulation on an ARM64 machine GetNativeSystemInfo
// reports the emulated processor, not the machine's own.
HostArch host_arch() {
    if (const auto native = native_machine_arch()) return *native;
    SYSTEM_INFO info{};
    ::GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64 ? HostArch::Arm64 : HostArch::X64;
}

// Looked up at run time: older Windows 10 releases lack the call.
std::optional<HostArch> native_machine_arch() {
    using Query = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    if (!kernel32) return std::nullopt;
    const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(::GetProcAddress(kernel32, "IsWow64Process2")));
    USHORT process_machine = 0;
    USHORT native_machine = 0;
    if (!query || !query(::GetCurrentProcess(), &process_machine, &native_machine)) return std::nullopt;
    if (native_machine == 0x8664) return HostArch::X64;   // IMAGE_FILE_MACHINE_AMD64
    if (native_machine == 0xAA64) return HostArch::Arm64; // IMAGE_FILE_MACHINE_ARM64
    return std::nullopt;
}

} // namespace quvix::platform
