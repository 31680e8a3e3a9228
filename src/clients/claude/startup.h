#pragma once
// Claude Code's own steps in the application's start.

#include <filesystem>

#include "clients/startup_steps.h"

namespace quvix::clients::claude {

// The stored accounts' state. Also puts the account store behind the official login switch,
// before the start-up recovery of an interrupted switch runs.
void register_claude_sign_in_state(app::Application& app, const app::AppState& state,
                                   const std::filesystem::path& data_dir);
// An interrupted official login swap is finished or reverted; then the saved accounts take up
// what changed in Claude Code's own configuration while the program was not running.
void recover_claude_in_background(database::DatabaseHandle& db);

} // namespace quvix::clients::claude
