#pragma once
// The Quvix deployment commands: the managed key deployed into the clients with its readiness
// and repair, and the clean-up of an older release's site acceleration.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_quvix_deploy_commands(app::CommandTable& table);

} // namespace quvix::commands
