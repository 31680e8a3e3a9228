#pragma once
// The Kimi Code sign-in and account commands.

namespace quvix {

class CommandTable;

void register_kimi_oauth_commands(CommandTable& table);

} // namespace quvix
