#pragma once
// When an account's own token can no longer ask for its usage, Claude Code can: run
// non-interactively with its `/usage` prompt it renews its sign-in, fetches the usage and keeps
// it as `cachedUsageUtilization` in its global state file, where it is read afterwards. The
// tool's output is never looked at. A run is throttled to once per account every ten minutes
// (a failed run included) and only one runs at a time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/override_cell.h"

namespace quvix::clients::claude {

// The part of an account key ("<accountUuid>:<organizationUuid>") before its first ':'.
std::string_view split_account_key_before_colon(std::string_view key);

// True when a probe for `key` started less than 600 seconds ago; otherwise, with `mark`, now
// becomes the key's probe time.
bool claude_usage_probe_recent(std::string_view key, bool mark);

// What the child's environment gets: every inherited ANTHROPIC_* and CLAUDE_CODE_USE_*
// variable, and the fixed list of keys, tokens and provider switches, removed; the
// application's HTTP(S) proxy passed on. `inherited` are the names of this process's variables.
struct ClaudeCliEnv {
    std::vector<std::string> remove;
    std::map<std::string, std::string> set;
};
void scrub_claude_cli_env(ClaudeCliEnv& env, const std::vector<std::string>& inherited);
void apply_claude_cli_proxy_env(ClaudeCliEnv& env, const std::optional<std::string>& global_proxy_url,
                                bool user_has_no_proxy);

// Runs `claude -p /usage ...` with `config_dir` as its configuration (none: Claude Code's
// default one), unless the throttle says it ran recently. True when this call ran it,
// whatever came of it; failures are logged, never returned. Blocking.
bool probe_claude_usage_via_cli(std::string_view key, const std::optional<std::filesystem::path>& config_dir);

// `cachedUsageUtilization` of a global state file when its `accountUuid` is `account_uuid`.
struct CachedClaudeUsage {
    Json utilization;
    std::int64_t fetched_at_ms = 0;
};
std::optional<CachedClaudeUsage> read_claude_cached_usage(const std::filesystem::path& state_file,
                                                          std::string_view account_uuid);
// The same on the file's text.
std::optional<CachedClaudeUsage> parse_claude_cached_usage_for(std::string_view state_text,
                                                               std::string_view account_uuid);

namespace detail {
// A run bounded by less than 45 seconds while set (tests).
extern core::OverrideCell<std::chrono::milliseconds> claude_usage_probe_timeout;
// When each account's last probe started: one probe per account per interval.
struct ClaudeProbeThrottle {
    std::mutex mutex;
    std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> started;
};
ClaudeProbeThrottle& claude_probe_throttle();
} // namespace detail

} // namespace quvix::clients::claude
