#pragma once
// The subscription usage Claude Code caches itself in its global state file, for the
// account it is signed in with: `cachedUsageUtilization` with the time it was fetched.

#include <optional>
#include <string>
#include <string_view>

#include "clients/claude/usage_probe.h"

namespace quvix::clients::claude {

// The account key ("<accountUuid>:<organizationUuid>", both trimmed) of the `oauthAccount`
// block of a global state file's text; none when `accountUuid` is missing or blank.
std::optional<std::string> claude_oauth_account_key(std::string_view state_text);

// For the account Claude Code's default configuration is signed in with: lets Claude Code
// refresh its cached usage (the throttled `/usage` probe), then reads the global state file
// (`.config.json` in its configuration folder when that exists, else `.claude.json` in the
// home). Nothing without a signed-in account. Blocking.
std::optional<CachedClaudeUsage> read_cached_claude_usage();

} // namespace quvix::clients::claude
