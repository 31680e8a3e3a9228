#pragma once
// The commands of OpenClaw's workspace files and daily memory journal.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::openclaw {
void register_openclaw_workspace_commands(app::CommandTable& table);
} // namespace quvix::clients::openclaw
