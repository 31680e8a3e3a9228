#pragma once
// Two read-only answers about Claude Code's default sign-in: its plan (from `.credentials.json`
// of Claude Code's folder) and whether the account switch is available (blocked when Claude
// Code's folder is moved by the `claudeConfigDir` setting, "wsl" for a folder inside WSL), with
// the account key Claude Code is signed in with now.

#include <filesystem>
#include <optional>
#include <string>

#include "core/codec/json.h"

namespace quvix::clients::claude::signin {

// {subscriptionType, rateLimitTier} or null.
Json read_default_claude_plan_info();
// "wsl", "overrideDir" or none.
std::optional<std::string> claude_login_switch_block_reason(const std::optional<std::filesystem::path>& override_dir);
// {active, blocked, live}.
Json read_claude_login_switch_state();

} // namespace quvix::clients::claude::signin
