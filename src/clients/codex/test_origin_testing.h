#pragma once
// The test build's start for Codex: the ChatGPT sign-in's browser callback on a port of the run.

#include <memory>
#include <string_view>

#include "clients/test_origin_testing.h"

namespace quvix::clients::codex {

// A test run of the program may move the ChatGPT sign-in's browser callback off its fixed port
// (QUVIX_TEST_CODEX_CALLBACK_PORT), so that runs side by side, or a user's own Codex login, do
// not take one another's port; the fixed port comes back when the scope goes. The ChatGPT
// issuer itself is among the shared vendor endpoints, so `origin` is not needed.
std::unique_ptr<TestOriginScope> point_codex_sign_in_at_test_origin(std::string_view origin);

} // namespace quvix::clients::codex
