#pragma once
// The test build's start for DeepSeek Harness: its platform at the tests' vendor stub.

#include <memory>
#include <string_view>

#include "clients/test_origin_testing.h"

namespace quvix::clients::dsh {

std::unique_ptr<TestOriginScope> point_dsh_platform_at_test_origin(std::string_view origin);

} // namespace quvix::clients::dsh
