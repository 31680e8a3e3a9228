#include "services/provider/validation.h"

#include <fmt/format.h>

namespace quvix::services::provider {

AppError client_not_supported_yet(AppType app) {
    return AppError::message(fmt::format("{} providers are not supported yet", app_type_as_str(app)));
}

} // namespace quvix::services::provider
