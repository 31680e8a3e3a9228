#pragma once
// The Quvix account's sign-in commands: password and access-token sign-in, sign-out,
// password reset and status.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_quvix_account_commands(app::CommandTable& table);

} // namespace quvix::commands
