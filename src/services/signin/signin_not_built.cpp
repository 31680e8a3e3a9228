#include "services/signin/codex_oauth.h"

namespace quvix::services::signin {

Result<std::shared_ptr<CodexOAuthState>> codex_oauth_state(const store::AppState&) {
    return AppError::message("Codex sign-in is not built yet");
}

} // namespace quvix::services::signin
