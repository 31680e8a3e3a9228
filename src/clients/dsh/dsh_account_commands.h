#pragma once
// DeepSeek account sign-in start and sign-out for DeepSeek Harness: page commands its module
// registers.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::dsh {
void register_dsh_account_commands(app::CommandTable& table);
} // namespace quvix::clients::dsh
