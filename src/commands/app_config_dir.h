#pragma once
// Commands that show and change where the data directory is.

namespace quvix {
class CommandTable;
void register_app_config_dir_commands(CommandTable& table);
} // namespace quvix
