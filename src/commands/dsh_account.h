#pragma once
// DeepSeek account sign-in start and sign-out for DeepSeek Harness.

namespace quvix {

class CommandTable;

void register_dsh_account_commands(CommandTable& table);

} // namespace quvix
