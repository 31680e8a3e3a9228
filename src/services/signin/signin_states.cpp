#include "services/signin/codex_oauth.h"
#include "services/signin/copilot_xai.h"

namespace quvix::services::signin {

std::shared_ptr<CodexOAuthState> create_codex_oauth_state(const std::filesystem::path& data_dir) {
    return std::make_shared<CodexOAuthState>(CodexOAuthState{CodexOAuthManager::create(data_dir)});
}

Result<std::shared_ptr<CopilotAuthManager>> create_copilot_auth_manager(const std::filesystem::path&) {
    return AppError::message("Copilot sign-in is not built yet");
}

Result<std::shared_ptr<XaiOAuthManager>> create_xai_oauth_manager(const std::filesystem::path&) {
    return AppError::message("xAI sign-in is not built yet");
}

} // namespace quvix::services::signin
