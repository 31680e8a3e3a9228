#pragma once
// Antigravity's page commands, which its module registers: the models the client lists and
// its accounts' quota and running check.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::agy {
// get_agy_models: the models the `agy` client lists for a key (or for the user's sign-in).
void register_agy_commands(app::CommandTable& table);

} // namespace quvix::clients::agy
