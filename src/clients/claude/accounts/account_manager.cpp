#include "clients/claude/accounts/account_manager.h"

namespace quvix::clients::claude::accounts {

Result<std::shared_ptr<ClaudeAccountState>> create_claude_account_state(const std::filesystem::path&) {
    return AppError::message("the Claude account manager is not built yet");
}

} // namespace quvix::clients::claude::accounts
