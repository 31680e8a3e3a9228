#include "platform/url_schemes.h"

namespace quvix::platform {

std::expected<std::vector<std::string>, IoError> register_url_schemes(const UrlSchemeHandler& handler) {
    return url_scheme_classes::register_schemes(system_registry(), handler);
}

} // namespace quvix::platform
