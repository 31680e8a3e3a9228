#pragma once
// The GitHub Copilot sign-in's commands: device flow, accounts, tokens, models and usage.

namespace quvix {

class CommandTable;

void register_copilot_commands(CommandTable& table);

} // namespace quvix
