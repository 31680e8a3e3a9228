#pragma once
// Commands of the Antigravity client configuration.

namespace quvix {
class CommandTable;

// get_agy_models: the models the `agy` client lists for a key (or for the user's sign-in).
void register_agy_commands(CommandTable& table);

} // namespace quvix
