#pragma once

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
// The database backups (list, create, restore, delete, rename), the SQL export and import,
// their file dialogs and the backup locations of the Data page (the live re-sync is with
// the provider commands).
void register_import_export_commands(app::CommandTable& table);
} // namespace quvix::commands
