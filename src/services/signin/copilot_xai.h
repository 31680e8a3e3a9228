#pragma once
// The GitHub Copilot and xAI sign-in managers, each over its account store in the data
// directory (`copilot_auth.json`, `xai_oauth_auth.json`) and registered behind a reader/writer
// lock: readers (status, tokens, usage) share it, sign-in and sign-out take it alone.
//
// The sign-in services are not part of this build: creating either manager fails, and
// start-up registers neither state, so no account file is read or written.

#include <filesystem>
#include <memory>
#include <shared_mutex>

#include "core/result.h"

namespace quvix::services::signin {

// The sign-in services' own managers; defined with them.
class CopilotAuthManager;
class XaiOAuthManager;

struct CopilotAuthState {
    std::shared_ptr<CopilotAuthManager> manager;
    std::shared_ptr<std::shared_mutex> lock = std::make_shared<std::shared_mutex>();
};

struct XaiOAuthState {
    std::shared_ptr<XaiOAuthManager> manager;
    std::shared_ptr<std::shared_mutex> lock = std::make_shared<std::shared_mutex>();
};

// Each fails in this build with a "not built yet" error.
Result<std::shared_ptr<CopilotAuthManager>> create_copilot_auth_manager(const std::filesystem::path& data_dir);
Result<std::shared_ptr<XaiOAuthManager>> create_xai_oauth_manager(const std::filesystem::path& data_dir);

} // namespace quvix::services::signin
