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

// Everything that is not ARM64 counts as X64 (an x86 machine runs the x64 package's fallback).
HostArch host_arch() {
    SYSTEM_INFO info{};
    ::GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64 ? HostArch::Arm64 : HostArch::X64;
}

} // namespace quvix::platform
