#pragma once
// The Hermes memory panel: the two memory files and their switches and limits.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::hermes {
void register_hermes_memory_commands(app::CommandTable& table);
} // namespace quvix::clients::hermes
