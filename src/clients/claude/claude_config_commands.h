#pragma once
// Claude Code's settings file as the settings page shows it: whether it is there, and where.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::claude {
void register_claude_config_commands(app::CommandTable& table);

} // namespace quvix::clients::claude
