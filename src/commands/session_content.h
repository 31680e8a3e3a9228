#pragma once
// The session manager's content commands: a shortened block's full text by pages, session
// images, deletion, export to Markdown, reveal in the file manager and resume in a terminal.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_session_content_commands(app::CommandTable& table);
} // namespace quvix::commands
