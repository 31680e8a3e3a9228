#include "services/provider/universal_live.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "database/dao/providers.h"
#include "services/provider/switch.h"
#include "shell/logging.h"

namespace quvix::services::provider {

Result<BuiltinTollgateIdentity> builtin_tollgate_identity() {
    // The managed service's chosen endpoint and public site come with its deployment area.
    return AppError::message("The built-in Quvix provider is not supported yet");
}

} // namespace quvix::services::provider
