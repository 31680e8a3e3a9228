#pragma once
// Commands that read the clients' live configuration into the catalogue or back out of it:
// the editor's key-field view, imports from the clients' files and the live re-sync.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_provider_live_commands(app::CommandTable& table);
} // namespace quvix::commands
