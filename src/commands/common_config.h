#pragma once
// The commands of the shared per-client configuration snippet.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_common_config_commands(app::CommandTable& table);
} // namespace quvix::commands
