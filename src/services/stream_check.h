#pragma once
// The provider stream check: can the endpoint a provider's client would talk to be reached
// from this machine, and how fast? One plain GET to the resolved URL (no key, no model
// request, body never read); any HTTP reply counts as reachable. A failure that looks like
// a time-out is tried once more.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"
#include "network/http_client.h"
#include "records/app_type.h"
#include "records/provider.h"

namespace quvix::services::stream_check {

enum class HealthStatus : std::uint8_t { Operational, Degraded, Failed };

struct StreamCheckResult {
    HealthStatus status = HealthStatus::Failed;
    bool success = false;
    std::string message;
    std::optional<std::uint64_t> response_time_ms;
    std::optional<std::uint16_t> http_status;
    std::int64_t tested_at = 0; // Unix seconds, UTC
    std::uint32_t retry_count = 0;
    bool operator==(const StreamCheckResult&) const = default;
};

Json to_json(const StreamCheckResult& r);

// The outcome of one attempt: a reply status, or the failure's text.
struct CheckOutcome {
    std::optional<std::uint16_t> http_status;
    std::string failure;
};

StreamCheckResult build_stream_check_result(const CheckOutcome& outcome, std::uint64_t elapsed_ms,
                                            std::uint64_t degraded_threshold_ms);
// Whether a failed attempt timed out (the only failure the check tries again): "timeout",
// "abort" or "timed out" anywhere in the message, in any letter case.
bool is_timeout_message(std::string_view text);
// "Request timeout", "Connection failed: {}", or the error's own text.
std::string describe_request_error(const network::TransportError& error);

struct StreamCheckSettings {
    std::chrono::milliseconds request_timeout{8000};
    std::uint64_t degraded_threshold_ms = 6000;
    std::uint32_t max_retries = 1;
};

// The fields of a provider that the reachability rules read (meta as its JSON form).
struct ProviderView {
    std::string id;
    std::string category;
    Json settings_config = Json::object();
    Json meta = Json::object();
};

// The URL the provider's client talks to, by the rules of its app (`claude`, `codex` ...).
Result<std::string> resolve_reachability_target(std::string_view app, const ProviderView& provider);

// Runs the attempts. `target` is asked once per attempt (an override such as the Copilot
// API endpoint, or resolve_reachability_target); its error ends the check.
Result<StreamCheckResult> run_stream_check(const std::function<Result<std::string>()>& target,
                                           const std::optional<std::string>& user_agent,
                                           const StreamCheckSettings& settings = {});

// Served through the Copilot API: meta `providerType` "github_copilot", or a Claude base URL
// on the Copilot API domain.
bool is_copilot_backed_provider(const ProviderView& provider);
// The meta `customUserAgent`, trimmed; blank or not a valid header value gives nothing.
std::optional<std::string> provider_custom_user_agent(const ProviderView& provider);

// What the check needs of the provider catalogue (database) and of the Copilot sign-in;
// the application provides it as a managed state once those exist.
class StreamCheckSources {
  public:
    virtual ~StreamCheckSources() = default;
    // The stored provider of `app` with `id`; none when there is no such provider.
    virtual Result<std::optional<ProviderView>> find_provider(AppType app, std::string_view id) = 0;
    // The Copilot API base for a Copilot-backed provider: its bound account's endpoint, else
    // the default account's, else the public Copilot API base (the sign-in state read-locked
    // while this runs).
    virtual std::string copilot_api_endpoint(const ProviderView& provider) = 0;
};

// The body of `stream_check_provider`.
Result<StreamCheckResult> stream_check_provider(StreamCheckSources& sources, AppType app, std::string_view provider_id,
                                                const StreamCheckSettings& settings = {});

} // namespace quvix::services::stream_check
