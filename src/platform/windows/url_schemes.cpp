#include "platform/url_schemes.h"

namespace quvix::platform {

std::expected<std::vector<std::string>, IoError> register_url_schemes(const UrlSchemeHandler& handler) {
    return url_scheme_classes::register_schemes(system_registry(), handler);
}

// The shell starts the registered open command with the link (%1): no event reaches a running
// program.
void set_open_url_handler(OpenUrlHandler) {}

} // namespace quvix::platform
