#pragma once
// DeepSeek account sign-in start and sign-out for DeepSeek Harness.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_dsh_account_commands(app::CommandTable& table);

} // namespace quvix::commands
