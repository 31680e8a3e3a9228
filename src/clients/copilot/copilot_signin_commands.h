#pragma once
// The GitHub Copilot sign-in's commands: device flow, accounts, tokens, models and usage.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::copilot {
void register_copilot_commands(app::CommandTable& table);

} // namespace quvix::clients::copilot
