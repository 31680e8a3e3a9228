#pragma once
// Runs a provider's usage script: the script declares one HTTP request and an extractor,
// the request is checked and sent through the program's HTTP client, and the extractor
// reads the reply in a fresh sandbox. The outcome is a UsageQueryResult; only failures to
// reach or read the vendor (and rows that do not fit) come back as errors, every other
// failure of the script is a failed result in the interface language.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "database/database.h"
#include "records/app_type.h"
#include "records/provider.h"
#include "records/usage_result.h"

namespace quvix::services::provider::usage {

inline constexpr std::uint64_t kDefaultUsageScriptTimeoutSecs = 10;

struct UsageScriptRequest {
    std::string code;
    std::uint64_t timeout_secs = kDefaultUsageScriptTimeoutSecs;
    std::string api_key;
    std::string base_url;
    std::optional<std::string> access_token;
    std::optional<std::string> user_id;
    std::optional<std::string> template_type;
};

// The HTTP request's total time limit for a script timeout: 2 to 30 seconds.
std::uint64_t usage_script_request_timeout_secs(std::uint64_t timeout_secs);

// At most this many scripts run at once. Each holds a task thread and a blocking thread
// until its request is answered, and the pools are shared with every other command.
inline constexpr int kUsageScriptsAtOnce = 8;

// One of the kUsageScriptsAtOnce places; freed when destroyed.
class UsageScriptSlot {
  public:
    // None when every place is taken.
    static std::optional<UsageScriptSlot> try_take();
    UsageScriptSlot(UsageScriptSlot&& other) noexcept : m_held(other.m_held) { other.m_held = false; }
    UsageScriptSlot& operator=(UsageScriptSlot&&) = delete;
    UsageScriptSlot(const UsageScriptSlot&) = delete;
    ~UsageScriptSlot();

  private:
    UsageScriptSlot() = default;
    bool m_held = true;
};

// Runs the script in one of the places above. With every place taken the run fails at once
// (a failed result saying so) rather than queue threads that other commands need.
Result<UsageQueryResult> execute_usage_script(const UsageScriptRequest& request);

// The same on the provider already read (null: no provider of that id).
Result<UsageQueryResult> run_provider_usage_script(AppType app, const Provider* provider, std::string_view provider_id);

// The localized `provider.not_found` error.
AppError provider_not_found_error(std::string_view provider_id);

} // namespace quvix::services::provider::usage
