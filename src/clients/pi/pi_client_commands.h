#pragma once
// The Pi client page: which providers Pi's own files enable and which one it starts with, and
// the usage script of a provider of Pi or Oh My Pi.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::pi {
void register_pi_client_commands(app::CommandTable& table);

} // namespace quvix::clients::pi
