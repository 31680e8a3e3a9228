#include "services/agy_account/account_manager.h"

namespace quvix::services::agy_account {

Result<std::shared_ptr<AgyAccountState>> create_agy_account_state(const std::filesystem::path&) {
    return AppError::message("Antigravity sign-in is not built yet");
}

} // namespace quvix::services::agy_account
