#pragma once
// The Kimi Code sign-in and account commands: page commands its module registers.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::kimi {
void register_kimi_oauth_commands(app::CommandTable& table);
} // namespace quvix::clients::kimi
