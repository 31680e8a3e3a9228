#include "services/signin/codex_oauth.h"
#include "services/signin/copilot_xai.h"

namespace quvix::services::signin {

Result<std::shared_ptr<CodexOAuthState>> codex_oauth_state(const store::AppState&) {
    return AppError::message("Codex sign-in is not built yet");
}

Result<std::shared_ptr<CopilotAuthManager>> create_copilot_auth_manager(const std::filesystem::path&) {
    return AppError::message("Copilot sign-in is not built yet");
}

Result<std::shared_ptr<XaiOAuthManager>> create_xai_oauth_manager(const std::filesystem::path&) {
    return AppError::message("xAI sign-in is not built yet");
}

} // namespace quvix::services::signin
