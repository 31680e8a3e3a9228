#pragma once
// What tests do to the setup the desktop-app manager's state is built with.

#include <optional>

#include "services/desktop_app_manager/operation_lock.h"

namespace quvix::services::desktop_app_manager::testing {

// Builds the state with this clock for the lock (an unclaimed operation grows stale by it).
void set_manager_lock_clock(OperationLock::Clock clock);
// Makes every unlock of an operation lock file fail with the system error `error_number`
// (none: unlocks go through again).
void set_operation_unlock_fault(std::optional<int> error_number);
// Forgets the data folder, the Codex home resolver and the lock clock.
void reset_manager_setup();

} // namespace quvix::services::desktop_app_manager::testing
