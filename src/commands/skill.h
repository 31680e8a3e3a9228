#pragma once

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
// Skills: the installed list and its per-client switches, installs from repositories and ZIP
// files, uninstall, updates, backups, the unmanaged skills of the clients' folders, the
// repositories and their discovery, storage and the skill folders.
void register_skill_commands(app::CommandTable& table);
} // namespace quvix::commands
