#pragma once
// The commands of OpenClaw's workspace files and daily memory journal.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_openclaw_workspace_commands(app::CommandTable& table);
} // namespace quvix::commands
