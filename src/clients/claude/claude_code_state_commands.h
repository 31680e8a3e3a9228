#pragma once
// Claude Code's onboarding flag and its plug-in key as the web interface sets and reads them.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::claude {
void register_claude_code_state_commands(app::CommandTable& table);

} // namespace quvix::clients::claude
