#pragma once
// The test build's start for Kimi Code: its sign-in at the tests' vendor stub.

#include <memory>
#include <string_view>

#include "clients/test_origin_testing.h"

namespace quvix::clients::kimi {

// The mainland region at the origin as given, the international one at the same port on
// 127.0.0.1, so that the stub tells them apart; nothing is pointed at an origin without a port.
std::unique_ptr<TestOriginScope> point_kimi_sign_in_at_test_origin(std::string_view origin);

} // namespace quvix::clients::kimi
