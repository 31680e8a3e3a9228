#pragma once
// The test build's start for Antigravity: its sign-in at the tests' vendor stub.

#include <memory>
#include <string_view>

#include "clients/test_origin_testing.h"

namespace quvix::clients::agy {

// Google's sign-in endpoints at the tests' vendor stub.
std::unique_ptr<TestOriginScope> point_agy_sign_in_at_test_origin(std::string_view origin);

} // namespace quvix::clients::agy
