#pragma once
// Switches a test run of the real program sets in its environment.

namespace quvix::config {

// True when QUVIX_TEST_NO_OUTSIDE is "1" and the test home (QUVIX_TEST_HOME) is set: the
// program then makes no request of its own past loopback (start-up proxy detection is
// skipped), so a test of the real program stays on the machine whatever proxies happen to
// listen there. Without the test home the variable is ignored: a user's installation never
// loses the detection.
bool test_no_outside_requests();

} // namespace quvix::config
