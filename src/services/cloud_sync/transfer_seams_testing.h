#pragma once
// What tests point the WebDAV transfers at.

#include <string>
#include <vector>

namespace quvix::services::cloud_sync {

// "host:port:127.0.0.1:port" entries (curl's connect-to form); a pin to anything else is dropped.
void set_webdav_address_pins_for_testing(std::vector<std::string> pins);

} // namespace quvix::services::cloud_sync
