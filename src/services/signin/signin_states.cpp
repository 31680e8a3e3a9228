#include "services/signin/copilot/copilot_auth.h"
#include "services/signin/copilot_xai.h"
#include "services/signin/xai/xai_oauth.h"

namespace quvix::services::signin {

Result<std::shared_ptr<CopilotAuthManager>> create_copilot_auth_manager(const std::filesystem::path& data_dir) {
    return copilot::CopilotAuthManager::create(data_dir);
}

Result<std::shared_ptr<XaiOAuthManager>> create_xai_oauth_manager(const std::filesystem::path& data_dir) {
    return xai::XaiOAuthManager::create(data_dir);
}

} // namespace quvix::services::signin
