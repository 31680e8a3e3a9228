#pragma once
// Commands of the Antigravity client configuration.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
// get_agy_models: the models the `agy` client lists for a key (or for the user's sign-in).
void register_agy_commands(app::CommandTable& table);

} // namespace quvix::commands
