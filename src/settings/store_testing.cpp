#include "settings/store_testing.h"

#include "settings/store.h"

namespace quvix::settings::testing {

void set_settings_backup_pending(bool pending) { detail::settings_backup_pending_flag() = pending; }

} // namespace quvix::settings::testing
