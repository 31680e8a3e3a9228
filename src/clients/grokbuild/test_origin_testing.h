#pragma once
// The test build's start for Grok Build: its sign-in at the tests' vendor stub.

#include <memory>
#include <string_view>

#include "clients/test_origin_testing.h"

namespace quvix::clients::grokbuild {

// The xAI API at the tests' vendor stub, under the issuer the test names
// (QUVIX_TEST_XAI_ISSUER); nothing is pointed without one.
std::unique_ptr<TestOriginScope> point_xai_sign_in_at_test_origin(std::string_view origin);

} // namespace quvix::clients::grokbuild
