#pragma once
// Which operating system and processor architecture the program runs on.

#include <cstdint>

namespace quvix::platform {

enum class HostOs : std::uint8_t { Windows, Macos, Linux, Unknown };
enum class HostArch : std::uint8_t { X64, Arm64, Unknown };

HostOs host_os();
// The machine's native architecture (GetNativeSystemInfo on Windows, so a 32-bit or emulated
// build still sees an ARM64 machine).
HostArch host_arch();

} // namespace quvix::platform
