#pragma once
// The provider commands on the switch road: `switch_provider` (with the Codex history hint),
// the current provider and provider lists, the live provider settings, OpenCode's default
// model and live provider ids, and the additive apps' live membership.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_provider_switch_commands(app::CommandTable& table);

} // namespace quvix::commands
