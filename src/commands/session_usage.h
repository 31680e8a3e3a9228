#pragma once
// The commands of the session-usage sync: one sync run on demand and the time of the last one.

namespace quvix {
class CommandTable;

void register_session_usage_commands(CommandTable& table);

} // namespace quvix
