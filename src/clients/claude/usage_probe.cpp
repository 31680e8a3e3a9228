#include "clients/claude/usage_probe.h"

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include <spdlog/spdlog.h>

#include "clients/shared/tool_locator_seam.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "network/shared_client.h"
#include "network/url.h"
#include "platform/file_read.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace quvix::clients::claude {

namespace {

constexpr std::chrono::seconds kProbeInterval{600};
constexpr std::chrono::seconds kProbeTimeout{45};
constexpr std::uint64_t kProbeStateMaxBytes = 256u * 1024 * 1024;

constexpr std::array<std::string_view, 18> kScrubbedNames = {
    "ANTHROPIC_API_KEY",
    "ANTHROPIC_AUTH_TOKEN",
    "ANTHROPIC_BASE_URL",
    "ANTHROPIC_MODEL",
    "ANTHROPIC_CUSTOM_HEADERS",
    "CLAUDE_CODE_OAUTH_TOKEN",
    "CLAUDE_CODE_OAUTH_REFRESH_TOKEN",
    "CLAUDE_CODE_OAUTH_SCOPES",
    "CLAUDE_CODE_USE_BEDROCK",
    "CLAUDE_CODE_USE_VERTEX",
    "CLAUDE_CODE_USE_FOUNDRY",
    "CLAUDE_CODE_USE_GATEWAY",
    "CLAUDE_CODE_USE_MANTLE",
    "CLAUDE_CODE_USE_ANTHROPIC_AWS",
    "CLAUDE_CODE_USE_ANTHROPIC_GOOGLE_CLOUD",
    "CLAUDE_SECURESTORAGE_CONFIG_DIR",
    "CLAUDECODE",
    "CLAUDE_CODE_ENTRYPOINT",
};

detail::ClaudeProbeThrottle& probe_throttle() { return detail::claude_probe_throttle(); }
// Held for a whole run: one `claude` probe at a time.
std::mutex& probe_run_lock() {
    static std::mutex m;
    return m;
}

void probe_warn(std::string_view cause) {
    core::log::log_target("quvix_lib::services::claude_account::usage")
        ->warn("[ClaudeAccount] 在账号目录里查额度失败: {}", cause);
}

void remove_env(ClaudeCliEnv& env, const std::string& name) {
    env.set.erase(name);
    env.remove.push_back(name);
}

} // namespace

std::string_view split_account_key_before_colon(std::string_view key) {
    const auto colon = key.find(':');
    return colon == std::string_view::npos ? key : key.substr(0, colon);
}

bool claude_usage_probe_recent(std::string_view key, bool mark) {
    auto& throttle = probe_throttle();
    std::lock_guard lock(throttle.mutex);
    const auto now = std::chrono::steady_clock::now();
    auto it = throttle.started.find(key);
    if (it != throttle.started.end() &&
        std::chrono::duration_cast<std::chrono::seconds>(now - it->second) < kProbeInterval)
        return true;
    if (!mark) return false;
    if (it != throttle.started.end())
        it->second = now;
    else
        throttle.started.emplace(std::string(key), now);
    return false;
}

void scrub_claude_cli_env(ClaudeCliEnv& env, const std::vector<std::string>& inherited) {
    for (const auto& name : inherited)
        if (name.starts_with("ANTHROPIC_") || name.starts_with("CLAUDE_CODE_USE_")) remove_env(env, name);
    for (auto name : kScrubbedNames) remove_env(env, std::string(name));
}

void apply_claude_cli_proxy_env(ClaudeCliEnv& env, const std::optional<std::string>& global_proxy_url,
                                bool user_has_no_proxy) {
    if (!global_proxy_url) return;
    const std::string value(core::text::trim_white_space(*global_proxy_url));
    auto url = network::parse_url(value);
    if (!url || (url->scheme != "http" && url->scheme != "https")) return;
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) env.set[name] = value;
    if (!user_has_no_proxy) {
        env.set["NO_PROXY"] = "localhost,127.0.0.1,::1";
        env.set["no_proxy"] = "localhost,127.0.0.1,::1";
    }
}

bool probe_claude_usage_via_cli(std::string_view key, const std::optional<std::filesystem::path>& config_dir) {
    if (claude_usage_probe_recent(key, false)) return false;
    std::lock_guard run(probe_run_lock());
    // Marked before the tool runs, so a failing probe is not retried for ten minutes either.
    if (claude_usage_probe_recent(key, true)) return false;
    if (auto refused = shared::host_tool_refusal("claude")) {
        probe_warn(*refused);
        return true;
    }

    ClaudeCliEnv env;
    scrub_claude_cli_env(env, platform::env_var_names());
    if (config_dir)
        env.set["CLAUDE_CONFIG_DIR"] = core::text::path_to_utf8(*config_dir);
    else
        remove_env(env, "CLAUDE_CONFIG_DIR");
    apply_claude_cli_proxy_env(env, network::read_global_proxy_url_record(),
                               platform::env_var_lossy("NO_PROXY") || platform::env_var_lossy("no_proxy"));
    remove_env(env, "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC");
    for (const char* name :
         {"CLAUDE_CODE_DISABLE_AUTO_MEMORY", "DISABLE_TELEMETRY", "DISABLE_ERROR_REPORTING", "DISABLE_AUTOUPDATER"})
        env.set[name] = "1";

    platform::SpawnOptions options;
    // No tools, no MCP servers, no setting sources and no saved session: the run only
    // refreshes the usage Claude Code caches.
    options.args = {"-p",
                    "/usage",
                    "--output-format",
                    "json",
                    "--tools",
                    "",
                    "--strict-mcp-config",
                    "--setting-sources",
                    "",
                    "--no-session-persistence"};
    options.cwd = config::resolve_home_dir();
    options.env_set = std::move(env.set);
    for (auto& name : env.remove)
        if (!options.env_set.contains(name)) options.env_remove.push_back(std::move(name));
    shared::run_located_tool(options, "claude");
    options.stdin_data = std::string();
    options.max_output_bytes = 64 * 1024; // never read; kept small
    options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kProbeTimeout);
    if (const auto shorter = detail::claude_usage_probe_timeout.get();
        shorter && shorter->count() > 0 && *shorter < *options.timeout)
        options.timeout = *shorter;

    auto output = platform::run_process(options);
    if (!output)
        probe_warn("无法启动 claude: " + output.error().display());
    else if (output->timed_out)
        probe_warn("超时");
    return true;
}

std::optional<CachedClaudeUsage> parse_claude_cached_usage_for(std::string_view state_text,
                                                               std::string_view account_uuid) {
    auto state = parse_json(state_text);
    if (!state || !state->is_object()) return std::nullopt;
    auto cached_it = state->find("cachedUsageUtilization");
    if (cached_it == state->end() || !cached_it->is_object()) return std::nullopt;
    const Json& cached = *cached_it;
    auto uuid = cached.find("accountUuid");
    auto fetched = cached.find("fetchedAtMs");
    auto utilization = cached.find("utilization");
    if (uuid == cached.end() || !uuid->is_string() || uuid->get_ref<const std::string&>() != account_uuid)
        return std::nullopt;
    if (fetched == cached.end() || !fetched->is_number()) return std::nullopt;
    if (utilization == cached.end() || !utilization->is_object()) return std::nullopt;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t at = 0;
    if (fetched->is_number_unsigned()) {
        const auto value = fetched->get<std::uint64_t>();
        at = value > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(value);
    } else if (fetched->is_number_integer()) {
        at = fetched->get<std::int64_t>();
    } else {
        // Saturating, cut towards zero; NaN is 0.
        const double value = std::trunc(fetched->get<double>());
        if (std::isnan(value))
            at = 0;
        else if (value >= 9223372036854775807.0)
            at = kMax;
        else if (value <= -9223372036854775808.0)
            at = kMin;
        else
            at = static_cast<std::int64_t>(value);
    }
    return CachedClaudeUsage{*utilization, at};
}

std::optional<CachedClaudeUsage> read_claude_cached_usage(const std::filesystem::path& state_file,
                                                          std::string_view account_uuid) {
    auto text = platform::read_regular_file(state_file, kProbeStateMaxBytes);
    if (!text) return std::nullopt;
    return parse_claude_cached_usage_for(*text, account_uuid);
}

namespace detail {
core::OverrideCell<std::chrono::milliseconds> claude_usage_probe_timeout;
ClaudeProbeThrottle& claude_probe_throttle() {
    static ClaudeProbeThrottle t;
    return t;
}
} // namespace detail

} // namespace quvix::clients::claude
