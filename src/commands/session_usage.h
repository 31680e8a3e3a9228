#pragma once
// The commands of the session-usage sync: one sync run on demand and the time of the last one.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_session_usage_commands(app::CommandTable& table);

} // namespace quvix::commands
