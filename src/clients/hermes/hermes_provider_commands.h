#pragma once
// Hermes' live providers and model section as the web interface reads them.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::hermes {
void register_hermes_provider_commands(app::CommandTable& table);

} // namespace quvix::clients::hermes
