#pragma once
// The GitHub Copilot and xAI sign-in managers, each over its account store in the data
// directory (`copilot_auth.json`, `xai_oauth_auth.json`) and registered behind a reader/writer
// lock: readers (status, tokens, usage) share it, sign-in and sign-out take it alone.
// The managers live in copilot/ and xai/ (copilot_auth.h, xai_oauth.h).

#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string_view>

#include "core/result.h"

namespace quvix::services::signin {

namespace copilot {
class CopilotAuthManager;
}
namespace xai {
class XaiOAuthManager;
}
using copilot::CopilotAuthManager;
using xai::XaiOAuthManager;

struct CopilotAuthState {
    static constexpr std::string_view kManagedStateName = "quvix_lib::commands::copilot::CopilotAuthState";
    std::shared_ptr<CopilotAuthManager> manager;
    std::shared_ptr<std::shared_mutex> lock = std::make_shared<std::shared_mutex>();
};

struct XaiOAuthState {
    static constexpr std::string_view kManagedStateName = "quvix_lib::commands::xai_oauth::XaiOAuthState";
    std::shared_ptr<XaiOAuthManager> manager;
    std::shared_ptr<std::shared_mutex> lock = std::make_shared<std::shared_mutex>();
};

// Each loads its store from the data directory; neither fails.
Result<std::shared_ptr<CopilotAuthManager>> create_copilot_auth_manager(const std::filesystem::path& data_dir);
Result<std::shared_ptr<XaiOAuthManager>> create_xai_oauth_manager(const std::filesystem::path& data_dir);

} // namespace quvix::services::signin
