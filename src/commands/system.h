#pragma once
// Commands of the application frame and its system integration.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_system_commands(app::CommandTable& table);
} // namespace quvix::commands
