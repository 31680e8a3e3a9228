#include "helpers/vendor_stub/vendor_stub.h"

namespace quvix::testing::vendor_stub {

// A vendor added to the stub brings one file of routes and one line here.
const std::vector<VendorRoutes>& vendor_routes() {
    static const std::vector<VendorRoutes> table = {
        {"chatgpt", add_chatgpt_routes}, {"github", add_github_routes}, {"xai", add_xai_routes},
        {"google", add_google_routes},   {"kimi", add_kimi_routes},     {"dsh", add_dsh_routes},
        {"quvix", add_quvix_routes},
    };
    return table;
}

} // namespace quvix::testing::vendor_stub
