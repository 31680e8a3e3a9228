#pragma once
// The Claude account store behind the Claude official login switch (clients/claude/
// claude_official.h): applying an official Claude card bound to a stored account switches
// Claude Code's default sign-in to that account, and a failed write puts the previous one back.

#include <filesystem>

#include "clients/claude/claude_official.h"
#include "clients/claude/signin/account_switch.h"

namespace quvix::clients::claude::signin {

// The switch's context for the official-switch directories: Claude Code's default location
// in `home_dir`, the stores in `data_dir`.
ClaudeSnapshotContext claude_snapshot_context_for(const clients::claude::ClaudeOfficialContext& ctx);

clients::claude::ClaudeAccountSignin claude_account_signin_service();
// Puts the service in place of the stand-in for the rest of the process.
void install_claude_account_signin();

} // namespace quvix::clients::claude::signin
