#pragma once
// What tests do to the desktop-app manager's data folder between cases.

namespace quvix::services::desktop_app_manager::testing {

// Forgets the data folder override, so that the next test (or start-up) sets its own.
void reset_manager_data_dir_override();

} // namespace quvix::services::desktop_app_manager::testing
