#pragma once
// The Hermes memory panel: the two memory files and their switches and limits.

namespace quvix {
class CommandTable;
void register_hermes_memory_commands(CommandTable& table);
} // namespace quvix
