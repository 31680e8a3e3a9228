#pragma once
// OpenClaw's provider commands: the ids and raw entries of `models.providers`, and their
// import into the catalogue.

namespace quvix {
class CommandTable;
void register_openclaw_commands(CommandTable& table);
} // namespace quvix
