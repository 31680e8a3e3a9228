#pragma once
// What tests do to the settings store's state.

namespace quvix::settings::testing {

// Marks the backup of an unreadable settings file as still owed (or not), as a load whose
// backup failed leaves it.
void set_settings_backup_pending(bool pending);

} // namespace quvix::settings::testing
