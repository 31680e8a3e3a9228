// Every test starts without the process-wide HTTP client an earlier test's start-up built:
// that client keeps the certificate file and proxy of the moment it was made, so a later
// test's own test CA would not be trusted and its requests would fail for a reason of the
// earlier test's making, depending only on the order the tests run in.
#include <gtest/gtest.h>

#include "network/shared_client_testing.h"

namespace {

class FreshSharedClientPerTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { quvix::network::reset_global_http_client_for_testing(); }
};

const bool fresh_shared_client_listener_added = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSharedClientPerTest);
    return true;
}();

} // namespace
