#pragma once
// Commands of the application frame and its system integration.

namespace quvix {
class CommandTable;
void register_system_commands(CommandTable& table);
} // namespace quvix
