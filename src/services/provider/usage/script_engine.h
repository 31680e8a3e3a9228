#pragma once
// The sandbox a usage script runs in, and the checks around it.
//
// A usage script is the user's JavaScript that declares one HTTP request (`request`) and a
// function that reads the reply (`extractor`). It never sends anything itself: the plain
// engine context has no file, process or network access at all, and the request it
// declares is checked here and sent by the runner through the program's HTTP client.
//
// Invariants of a runtime:
//  1. Each one is created for a single step and freed when that step ends; nothing of a
//     script survives into the next step or the next run.
//  2. It is bounded three ways: 16 MiB of memory, 256 KiB of native stack, and a deadline
//     5 seconds after its creation after which any running script is interrupted. A script
//     stopped by a bound fails the step that was running it; the program goes on.
//  3. Every engine value taken is released before the runtime is freed (the engine's own
//     leak check depends on it; the count of what was left lets tests see it).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::services::provider::usage {

inline constexpr std::size_t kUsageScriptMemoryLimit = 16 * 1024 * 1024;
inline constexpr std::size_t kUsageScriptStackLimit = 256 * 1024;
inline constexpr std::chrono::milliseconds kUsageScriptDeadline{5000};

// Every "{{apiKey}}" and "{{baseUrl}}" replaced; "{{accessToken}}" and "{{userId}}" only
// when given (a placeholder without a value stays). Values go in verbatim.
std::string render_usage_script_template(std::string_view code, std::string_view api_key, std::string_view base_url,
                                         const std::optional<std::string>& access_token,
                                         const std::optional<std::string>& user_id);

// The base URL a non-custom template may talk to: a URL with a host, https unless the host
// is this machine.
Result<void> validate_usage_script_base_url(std::string_view base_url);

// The declared request's URL: it must parse; unless the template is custom it must also be
// https (or local) and, when a base URL is known, have the base URL's host and port.
Result<void> validate_usage_script_request_url(std::string_view request_url, std::string_view base_url,
                                               bool custom_template);

// One engine runtime with one context in it, bounded as the header says.
class UsageScriptRuntime {
  public:
    ~UsageScriptRuntime();
    UsageScriptRuntime(UsageScriptRuntime&&) noexcept;
    UsageScriptRuntime& operator=(UsageScriptRuntime&&) noexcept;

    // Evaluates the script as a global strict-mode script and returns the JSON text of its
    // completion value's `request`.
    Result<std::string> eval_usage_script_request(const std::string& code);
    // Evaluates the script again, calls its `extractor` with the reply parsed as JSON and
    // returns what it returned.
    Result<Json> run_usage_script_extractor(const std::string& code, const std::string& reply_text);

    struct Impl;

  private:
    explicit UsageScriptRuntime(std::unique_ptr<Impl> impl);
    friend Result<UsageScriptRuntime> create_usage_script_runtime(std::chrono::milliseconds);
    std::unique_ptr<Impl> m_impl;
};

// The runtime and its context. `deadline` is for tests that cannot wait five seconds.
Result<UsageScriptRuntime> create_usage_script_runtime(std::chrono::milliseconds deadline = kUsageScriptDeadline);

// One usage row: an object whose known fields, when present and not null, have their types
// (checked in a fixed order; the first mismatch is the error).
Result<void> validate_usage_data_item(const Json& value);
// The extractor's value must be one object or a non-empty array of objects whose known
// fields have the right types.
Result<void> validate_usage_script_result(const Json& value);

namespace detail {
// Engine objects found still alive when a runtime was freed, summed over the process.
extern std::atomic<std::uint64_t> usage_script_leaked_objects;
} // namespace detail

} // namespace quvix::services::provider::usage
