#pragma once
// The Quvix account's sign-in commands: password and access-token sign-in, sign-out,
// password reset and status.

namespace quvix {

class CommandTable;

void register_quvix_account_commands(CommandTable& table);

} // namespace quvix
