#pragma once
// Commands of launch at log-in.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_auto_launch_commands(app::CommandTable& table);
} // namespace quvix::commands
