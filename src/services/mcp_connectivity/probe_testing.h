#pragma once
// What tests read and reset of the process's connectivity check permits.

namespace quvix::services::mcp_connectivity {

// Lets checks run again after end_all_connectivity_checks.
void resume_connectivity_checks_for_tests();
// How many checks of the whole process are between their permit and their end.
int connectivity_checks_in_progress();
// The most checks that held a permit at once since the last call.
int take_connectivity_peak_for_tests();
// How many checks wait for a permit right now.
int connectivity_checks_waiting_for_tests();

} // namespace quvix::services::mcp_connectivity
