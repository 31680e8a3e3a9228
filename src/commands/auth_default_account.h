#pragma once
// `auth_set_default_account`: one command that makes an account the default of its sign-in.

namespace quvix {

class CommandTable;

void register_auth_default_account_commands(CommandTable& table);

} // namespace quvix
