#pragma once
// The content-search commands of the session manager: the index build, clearing the index,
// and the search itself.

namespace quvix {
class CommandTable;
void register_session_index_commands(CommandTable& table);
} // namespace quvix
