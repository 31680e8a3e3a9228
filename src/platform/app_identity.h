#pragma once
// The identity under which the desktop groups the application's windows and notifications.

#include <cstdint>
#include <string_view>

#include "core/result.h"

namespace quvix::platform {

// Windows: the process's explicit application user-model id; a failure carries the HRESULT as
// eight upper-case hexadecimal digits. Linux has no such thing: not_supported.
Result<void> set_app_user_model_id(std::string_view id);

} // namespace quvix::platform
