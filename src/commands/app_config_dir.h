#pragma once
// Commands that show and change where the data directory is.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_app_config_dir_commands(app::CommandTable& table);
} // namespace quvix::commands
