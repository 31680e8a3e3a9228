// The vendor stub program (see vendor_stub.h). usage: quvix_vendor_stub <scratch folder>
// Prints one JSON line with the origin, the certificate to trust and the connect-to pins.

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "helpers/vendor_stub/vendor_stub.h"

using namespace quvix;
using namespace quvix::testing;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quvix_vendor_stub <scratch folder>\n";
        return 2;
    }
    // The stub dies with the test script that started it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1) return 1;

    SigninStub stub(argv[1]);
    vendor_stub::StubControl control;
    for (const auto& vendor : vendor_stub::vendor_routes()) vendor.add(stub, control);

    Json pins = Json::array();
    for (const char* host : {kGheHost, kGheCopilotHost, kXaiIssuerHost})
        pins.push_back(fmt::format("{}:443:127.0.0.1:{}", host, stub.port()));
    Json vendors = Json::array();
    for (const auto& vendor : vendor_stub::vendor_routes()) vendors.push_back(vendor.vendor);
    std::cout << Json{{"origin", stub.origin()},
                      {"port", stub.port()},
                      {"cert", stub.cert_path()},
                      {"pins", pins},
                      {"vendors", vendors}}
                     .dump()
              << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line.empty()) continue;
        std::cout << control.apply(line) << std::endl;
    }
    return 0;
}
