#pragma once
// What a test run of the program points at the tests' vendor stub, client by client: a client's
// step moves its own sign-in services to the stub at `origin` (a loopback HTTPS origin) until
// the scope it returns goes. Built only into the tests and a build made to run them
// (shell/test_routes.cpp), never into the program a user runs.

#include <memory>
#include <string_view>

#include "records/app_type.h"

namespace quvix::clients {

// Undoes, when it goes, what a client's step changed for one test run of the program.
class TestOriginScope {
  public:
    virtual ~TestOriginScope() = default;
};

// The client's step at `origin`; null where the client points nothing (or nothing there).
std::unique_ptr<TestOriginScope> point_sign_in_at_test_origin(AppType client, std::string_view origin);

} // namespace quvix::clients
