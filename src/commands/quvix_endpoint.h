#pragma once
// The switch of the service's entry point across every client: `set_quvix_endpoint`.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_quvix_endpoint_commands(app::CommandTable& table);

} // namespace quvix::commands
