#pragma once
// The xAI sign-in manager as the commands are handed it: over its account store in the data
// directory (`xai_oauth_auth.json`) and behind a reader/writer lock: readers (status, tokens,
// usage) share it, sign-in and sign-out take it alone. The manager is xai_oauth.h's.

#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string_view>

#include "core/result.h"

namespace quvix::clients::grokbuild::signin {

class XaiOAuthManager;

struct XaiOAuthState {
    static constexpr std::string_view kManagedStateName = "quvix_lib::commands::xai_oauth::XaiOAuthState";
    std::shared_ptr<XaiOAuthManager> manager;
    std::shared_ptr<std::shared_mutex> lock = std::make_shared<std::shared_mutex>();
};

// Loads its store from the data directory; never fails.
Result<std::shared_ptr<XaiOAuthManager>> create_xai_oauth_manager(const std::filesystem::path& data_dir);

} // namespace quvix::clients::grokbuild::signin
