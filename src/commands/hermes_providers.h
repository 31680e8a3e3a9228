#pragma once
// Hermes' live providers and model section as the web interface reads them.

namespace quvix {

class CommandTable;

void register_hermes_provider_commands(CommandTable& table);

} // namespace quvix
