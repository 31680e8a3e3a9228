#include "platform/app_activation.h"

#include "platform/platform_error.h"

namespace quvix::platform {

std::expected<std::uint32_t, AppActivationFailure> activate_packaged_app(const std::string&, const std::string&) {
    return std::unexpected(AppActivationFailure{AppActivationFailure::Step::Unsupported,
                                                not_supported("Activating a packaged application").english()});
}

} // namespace quvix::platform
