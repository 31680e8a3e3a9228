/*
 * Answers the platform questions for Linux, mostly with fixed values; only the processor
 * architecture is asked of the system.
 */
#include "platform/host_platform.h"

#include <sys/utsname.h>

#include <cstring>

#include "core/text/file_url.h"

namespace quvix::platform {

HostOs host_os() { return HostOs::Linux; }

char path_list_separator() { return ':'; }

std::string local_path_of_file_url(std::string url_path) { return url_path; }

std::optional<std::string> local_path_of_url_segments(const std::vector<std::string>& segments) {
    return core::text::posix_path_of_url_segments(segments);
}

// Gives no path for any host or segments, so a share address never becomes a local path here.
std::optional<std::string> share_path_of_url_segments(std::string_view, const std::vector<std::string>&) {
    return std::nullopt;
}

HostArch host_arch() {
    struct utsname names {};
    // uname names the running kernel's machine, not the build's target; a name not listed below,
    // such as "riscv64", gives Unknown.
    if (::uname(&names) != 0) return HostArch::Unknown;
    if (std::strcmp(names.machine, "aarch64") == 0 || std::strcmp(names.machine, "arm64") == 0) return HostArch::Arm64;
    if (std::strcmp(names.machine, "x86_64") == 0) return HostArch::X64;
    return HostArch::Unknown;
}

// The query is Windows's; a Linux process has no emulation layer to ask.
std::optional<HostArch> native_machine_arch() { return std::nullopt; }

} // namespace quvix::platform
