#pragma once
// Which operating system and processor architecture the program runs on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quvix::platform {

enum class HostOs : std::uint8_t { Windows, Macos, Linux, Unknown };
enum class HostArch : std::uint8_t { X64, Arm64, Unknown };

HostOs host_os();

// The lower-case name of a system as records and reports write it.
constexpr std::string_view host_os_name(HostOs os) {
    switch (os) {
    case HostOs::Windows:
        return "windows";
    case HostOs::Macos:
        return "macos";
    case HostOs::Linux:
        return "linux";
    case HostOs::Unknown:
        break;
    }
    return "unknown";
}

// The separator of a PATH-like list of folders: ';' on Windows, ':' elsewhere.
char path_list_separator();

// A local file URL's decoded path as a path of this system: on Windows "/C:/x" names the drive
// path "C:/x"; elsewhere it is the path itself.
std::string local_path_of_file_url(std::string url_path);
// The path that the path segments of a file URL without a host name here (escapes still in
// them, dot segments resolved): on Windows a drive path joined with "\", nothing without a
// drive; elsewhere the decoded bytes under "/".
std::optional<std::string> local_path_of_url_segments(const std::vector<std::string>& segments);
// The path that the segments of a file URL naming the host `host` (not this machine's
// "localhost") stand for: on Windows the share "\\host\..." joined with "\", nothing when a
// decoded segment is not UTF-8; elsewhere nothing, since such a URL names another machine.
std::optional<std::string> share_path_of_url_segments(std::string_view host, const std::vector<std::string>& segments);
// The machine's native architecture: on Windows the emulation query (IsWow64Process2), so an
// x64 or 32-bit build emulated on an ARM64 machine still sees ARM64, else GetNativeSystemInfo.
HostArch host_arch();
// The native machine as Windows's process-emulation query names it (IsWow64Process2): none
// when the query fails or names another machine, and on a system without that query.
std::optional<HostArch> native_machine_arch();

// The operating system a test asks this process to stand in for through the environment
// variable `variable` ("macos", "windows" or "linux"); honoured only while QUVIX_TEST_HOME is
// set, so a stray variable never changes what a user's program does.
std::optional<HostOs> test_host_os_request(std::string_view variable);

} // namespace quvix::platform
