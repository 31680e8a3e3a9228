#pragma once
// What tests do to the shared HTTP client between cases.

#include <string>
#include <vector>

namespace quvix::network {

// Pins host names to other addresses in every client built from now on (curl's connect-to form).
void set_pinned_hosts_for_testing(std::vector<std::string> connect_to);

// Undoes stop_all_transfers() (http_client.h) for the tests that follow.
void resume_transfers_for_testing();

// Empties both cells, for tests that exercise start-up initialisation more than once.
void reset_global_http_client_for_testing();

// Poisons the chosen cells the way a writer that fails while holding the lock does.
void poison_global_http_client_for_testing(bool client_cell, bool url_cell);

} // namespace quvix::network
