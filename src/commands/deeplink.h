#pragma once
// The import links' commands: the page parses a link it was given, and (once the user has
// confirmed what the dialog shows) imports what the link carries.

namespace quvix {

class CommandTable;

void register_deeplink_commands(CommandTable& table);

} // namespace quvix
