#pragma once
// The stand-ins of a build made to run the tests: under a test home, the code host, the quota and balance vendors,
// the sign-in services and a public WebDAV host are played by loopback servers the tests start,
// and names that must be reached on port 443 are pinned to them. Without a test home nothing
// here changes anything.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/shared/vendor_http.h"
#include "network/endpoints.h"

namespace quvix::clients {
class TestOriginScope;
} // namespace quvix::clients

namespace quvix::shell {

// The items of a comma-separated list, in order. Empty items (two commas in a row, a comma at
// either end) are dropped; every other item is kept as written, spaces included, since the
// lists hold connect-to pins whose bytes curl reads as they are.
std::vector<std::string> split_comma_list(std::string_view list);

// The connect-to pins of a list ("host:443:127.0.0.1:port") that lead to 127.0.0.1 and name a
// host before it; every other pin is dropped, so no test variable sends a name elsewhere.
std::vector<std::string> loopback_connect_to_pins(std::string_view list);

// Routes held for the program's life; nothing when the build has no test routes.
class HeldRoutes {
  public:
    virtual ~HeldRoutes() = default;
};

// Built only into a build made to run the tests (test_routes.cpp); the program a user runs
// has none and answers nothing here (no_test_routes.cpp).
std::unique_ptr<HeldRoutes> route_to_test_servers();

// In a build made to run the tests: ends the process the way `kind` names ("segv", "exception",
// "fatal", "state"), so tests can read the crash log of a real process. The program a user runs
// does nothing.
void crash_as_asked(const std::string& kind);

// The kind an argument "--quvix-test-crash=<kind>" asks for, in a build made to run the tests;
// none in the program a user runs, where the argument is an unknown option.
std::optional<std::string> requested_test_crash(std::string_view arg);

// Reads the test variables and routes to the loopback servers they name; the endpoints in
// force before come back when it goes (the pins stay, as nothing is started after it).
class TestRoutes final : public HeldRoutes {
  public:
    TestRoutes();
    TestRoutes(const TestRoutes&) = delete;
    TestRoutes& operator=(const TestRoutes&) = delete;

  private:
    void point_signin_at_stub(const std::string& origin);

    // In the order they are set, so they are undone in the reverse one.
    std::optional<network::ScopedVendorEndpoints> m_code_host;
    std::optional<clients::shared::ScopedUsageVendorOrigins> m_usage_vendors;
    std::optional<network::ScopedVendorEndpoints> m_signin_vendor;
    // What the client modules point at the sign-in stub themselves (GitHub, xAI, Kimi Code, the
    // DeepSeek platform, Antigravity's Google).
    std::vector<std::unique_ptr<clients::TestOriginScope>> m_signin_clients;
};

} // namespace quvix::shell
