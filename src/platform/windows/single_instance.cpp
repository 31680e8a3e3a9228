// A named mutex and pipe will do this on Windows with the Windows application build; until
// then every launch there starts its own process.

#include "platform/single_instance.h"

#include "platform/platform_error.h"

namespace quvix::platform {

Result<InstanceClaim> claim_single_instance(const std::filesystem::path&, const SecondLaunch&,
                                            std::function<void(SecondLaunch)>) {
    return not_supported("single instance");
}

} // namespace quvix::platform
