#include "platform/installer.h"

#include "platform/platform_error.h"

namespace quvix::platform {

std::string update_target() {
#if defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-x86_64";
#endif
}

std::string installer_kind() { return {}; }

// Linux installations come from the distribution's packages or an archive; the
// application does not replace itself there.
bool can_install_update_package() { return false; }

Result<void> install_update_package(std::string_view, std::string_view, const std::vector<std::string>&) {
    return not_supported("application update install");
}

} // namespace quvix::platform
