#include "services/signin/codex_oauth.h"

namespace quvix::services::signin {

std::shared_ptr<CodexOAuthState> create_codex_oauth_state(const std::filesystem::path& data_dir) {
    return std::make_shared<CodexOAuthState>(CodexOAuthState{CodexOAuthManager::create(data_dir)});
}

} // namespace quvix::services::signin
