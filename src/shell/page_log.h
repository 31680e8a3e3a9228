#pragma once
// The page's own log lines: interface errors written into the application's log, so that a
// crash of the interface is found beside the program's own lines.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::shell {

// `plugin:log|log` with `level` (1 trace, 2 debug, 3 info, 4 warn, 5 error), `message` and the
// optional `location` and `file`: one line under the target "frontend", whatever file the page
// names, the location first. Only the main window writes; a longer text is cut.
void register_page_log_command(app::CommandTable& table);

} // namespace quvix::shell
