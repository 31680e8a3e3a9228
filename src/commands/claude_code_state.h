#pragma once
// Claude Code's onboarding flag and its plug-in key as the web interface sets and reads them.

namespace quvix {

class CommandTable;

void register_claude_code_state_commands(CommandTable& table);

} // namespace quvix
