#pragma once
// The content-search commands of the session manager: the index build, clearing the index,
// and the search itself.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_session_index_commands(app::CommandTable& table);
} // namespace quvix::commands
