#pragma once
// The Quvix group commands: group sync, the managed-group switch and the recent device route.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_quvix_group_commands(app::CommandTable& table);
} // namespace quvix::commands
