#include "platform/app_identity.h"

#include "platform/platform_error.h"

namespace quvix::platform {

// The desktop file's name groups a Linux application's windows; the process sets nothing.
Result<void> set_app_user_model_id(std::string_view) {
    return std::unexpected(not_supported("the application user-model id"));
}

} // namespace quvix::platform
