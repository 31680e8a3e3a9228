#pragma once
// The Kimi Code sign-in and account commands.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_kimi_oauth_commands(app::CommandTable& table);

} // namespace quvix::commands
