#pragma once
// The commands of OpenClaw's workspace files and daily memory journal.

namespace quvix {
class CommandTable;
void register_openclaw_workspace_commands(CommandTable& table);
} // namespace quvix
