#pragma once
// The test build's start for GitHub Copilot CLI: its sign-in at the tests' vendor stub.

#include <memory>
#include <string_view>

#include "clients/test_origin_testing.h"

namespace quvix::clients::copilot {

// GitHub, its API and the Copilot API at the tests' vendor stub.
std::unique_ptr<TestOriginScope> point_copilot_sign_in_at_test_origin(std::string_view origin);

} // namespace quvix::clients::copilot
