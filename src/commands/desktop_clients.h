#pragma once
// The client-manager view's commands for the outside desktop applications (ChatGPT, Claude
// Desktop) beside the managed Codex application, and the desktop and VS Code set-up.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_desktop_client_commands(app::CommandTable& table);

} // namespace quvix::commands
