#pragma once
// The subscription usage Claude Code caches itself in its global state file, for the
// account it is signed in with: `cachedUsageUtilization` with the time it was fetched.

#include <cstdint>
#include <optional>

#include "core/codec/json.h"

namespace quvix::clients::claude {

struct ClaudeCachedUsage {
    Json utilization;
    std::int64_t fetched_at_ms = 0;
};

// From the text of a global state file: the cached usage when its `accountUuid` is the one
// of the signed-in `oauthAccount`; none otherwise or when anything is missing or mistyped.
std::optional<ClaudeCachedUsage> parse_claude_cached_usage(std::string_view state_text);

// Reads Claude Code's global state file (`.config.json` in its configuration folder when
// that exists, else `.claude.json` in the home). It does not ask Claude Code to refresh the
// cache: what Claude Code last wrote is what is read.
std::optional<ClaudeCachedUsage> read_cached_claude_usage();

} // namespace quvix::clients::claude
