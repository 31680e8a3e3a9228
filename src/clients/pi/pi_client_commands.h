#pragma once
// The Pi and Oh My Pi client pages: which providers their own files enable and which one
// they start with, and the usage script of one of their providers.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_pi_client_commands(app::CommandTable& table);

} // namespace quvix::commands
