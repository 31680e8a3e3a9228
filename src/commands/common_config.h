#pragma once
// The commands of the shared per-client configuration snippet.

namespace quvix {
class CommandTable;
void register_common_config_commands(CommandTable& table);
} // namespace quvix
