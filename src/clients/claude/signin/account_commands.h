#pragma once
// The stored Claude accounts' own page commands: one account's quota with its plan, what the
// user pasted during a sign-in, and two answers about Claude Code's default sign-in.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::claude::signin {
void register_claude_account_commands(app::CommandTable& table);

} // namespace quvix::clients::claude::signin
