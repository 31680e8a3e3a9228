#include "services/quvix_deploy/legacy_endpoints.h"

namespace quvix::services::quvix_deploy {

Result<bool> migrate_legacy_quvix_api_endpoints(const app::AppState&) {
    return AppError::message("the Quvix deployment service is not built yet");
}

} // namespace quvix::services::quvix_deploy
