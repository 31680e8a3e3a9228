#pragma once
// The page's request to restart the application.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_restart_commands(app::CommandTable& table);
} // namespace quvix::commands
