#pragma once
// The session manager's list and message commands: the list of every client's sessions, and
// the messages of one session at once or streamed in chunks over the page's channel.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_session_commands(app::CommandTable& table);

} // namespace quvix::commands
