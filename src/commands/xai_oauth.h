#pragma once
// The xAI sign-in's commands: an account's models and its Grok Build credits.

namespace quvix {

class CommandTable;

void register_xai_oauth_commands(CommandTable& table);

} // namespace quvix
