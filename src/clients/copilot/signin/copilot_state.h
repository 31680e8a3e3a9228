#pragma once
// The GitHub Copilot sign-in manager as the commands are handed it: over its account store in
// the data directory (`copilot_auth.json`) and behind a reader/writer lock: readers (status,
// tokens, usage) share it, sign-in and sign-out take it alone. The manager is copilot_auth.h's.

#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string_view>

#include "core/result.h"

namespace quvix::clients::copilot::signin {

class CopilotAuthManager;

struct CopilotAuthState {
    static constexpr std::string_view kManagedStateName = "quvix_lib::commands::copilot::CopilotAuthState";
    std::shared_ptr<CopilotAuthManager> manager;
    std::shared_ptr<std::shared_mutex> lock = std::make_shared<std::shared_mutex>();
};

// Loads its store from the data directory; never fails.
Result<std::shared_ptr<CopilotAuthManager>> create_copilot_auth_manager(const std::filesystem::path& data_dir);

} // namespace quvix::clients::copilot::signin
