#pragma once

namespace quvix {
class CommandTable;
// Skills: the installed list and its per-client switches, installs from repositories and ZIP
// files, uninstall, updates, backups, the unmanaged skills of the clients' folders, the
// repositories and their discovery, storage and the skill folders.
void register_skill_commands(CommandTable& table);
} // namespace quvix
