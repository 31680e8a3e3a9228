#include "platform/host_platform.h"

#include <windows.h>

namespace quvix::platform {

HostOs host_os() { return HostOs::Windows; }

// Everything that is not ARM64 counts as X64 (an x86 machine runs the x64 package's fallback).
HostArch host_arch() {
    SYSTEM_INFO info{};
    ::GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64 ? HostArch::Arm64 : HostArch::X64;
}

} // namespace quvix::platform
