#pragma once
// The import links' commands: the page parses a link it was given, and (once the user has
// confirmed what the dialog shows) imports what the link carries.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_deeplink_commands(app::CommandTable& table);

} // namespace quvix::commands
