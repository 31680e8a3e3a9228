#pragma once
// The desktop-app manager's forty commands: operation tokens, settings and configuration
// health, the Windows install commands and the macOS commands (which this build refuses).
// Every failure of a body answers the manager's {code, message} record.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_desktop_app_manager_commands(app::CommandTable& table);

} // namespace quvix::commands
