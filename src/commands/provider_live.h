#pragma once
// Commands that read the clients' live configuration into the catalogue or back out of it:
// the editor's key-field view, imports from the clients' files and the live re-sync.

namespace quvix {
class CommandTable;
void register_provider_live_commands(CommandTable& table);
} // namespace quvix
