#pragma once
// The GitHub Copilot CLI's own signed-in account as the web interface asks for it.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::copilot {
void register_copilot_cli_commands(app::CommandTable& table);

} // namespace quvix::clients::copilot
