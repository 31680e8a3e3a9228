#pragma once
// The vendor stub program that the bridge and browser tests start: one HTTPS server on
// 127.0.0.1 with the sign-in test certificate, playing every vendor whose routes are listed
// in vendor_routes.cpp. The test script steers it through standard input, one command a line
// (each answered "ok" or "error: …" on standard output):
//
//   approve <vendor>              the next device-code poll of the vendor signs in
//   deny <vendor>                 the next poll answers access_denied
//   lifetime <vendor> <seconds>   device codes started from now on live this long
//   identity <vendor> <words…>    who signs in next (each vendor reads its own words)
//   next <vendor> <what> <shape>  the vendor's next reply of that kind takes a named odd shape
//                                 (each vendor lists its own kinds and shapes)
//
// The program ends when its standard input closes or its parent dies.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "network/signin_stub_servers.h"

namespace quvix::testing::vendor_stub {

// What the test script has said so far; shared by every vendor's routes.
class StubControl {
  public:
    // Takes one approval (or denial) of the vendor: true when the test had given one.
    bool take_approval(const std::string& vendor) { return take(m_approved, vendor); }
    bool take_denial(const std::string& vendor) { return take(m_denied, vendor); }
    int lifetime(const std::string& vendor, int fallback) const;
    // The words of the last "identity" command for the vendor, else `fallback`.
    std::vector<std::string> identity(const std::string& vendor, std::vector<std::string> fallback) const;
    // The shape named for the vendor's next reply of kind `what`, taken once.
    std::optional<std::string> take_next(const std::string& vendor, const std::string& what);
    // A number that grows by one a call, for distinct tokens and codes.
    int next_serial();

    // Applies one command line; the answer is what the program prints.
    std::string apply(const std::string& line);

  private:
    bool take(std::set<std::string>& set, const std::string& vendor);

    mutable std::mutex m_mutex;
    std::set<std::string> m_approved;
    std::set<std::string> m_denied;
    std::map<std::string, int> m_lifetimes;
    std::map<std::string, std::vector<std::string>> m_identities;
    std::map<std::string, std::string> m_next;
    int m_serial = 0;
};

// An unsigned JWT-shaped token carrying `claims` (vendors' clients read the payload only).
std::string unsigned_jwt(const Json& claims);
// The value of one field of a form-encoded body.
std::string form_field(const std::string& body, const std::string& name);

// Adds one vendor's routes to the stub.
using AddRoutes = void (*)(SigninStub& stub, StubControl& control);
struct VendorRoutes {
    const char* vendor;
    AddRoutes add;
};
const std::vector<VendorRoutes>& vendor_routes();

// One file per vendor.
void add_chatgpt_routes(SigninStub& stub, StubControl& control);
void add_github_routes(SigninStub& stub, StubControl& control);
void add_xai_routes(SigninStub& stub, StubControl& control);
void add_google_routes(SigninStub& stub, StubControl& control);
void add_kimi_routes(SigninStub& stub, StubControl& control);
void add_dsh_routes(SigninStub& stub, StubControl& control);
void add_quvix_routes(SigninStub& stub, StubControl& control);

} // namespace quvix::testing::vendor_stub
