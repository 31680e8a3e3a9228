#pragma once
// Where Claude Desktop keeps base URLs of the maker's service: what the endpoint switch rewrites.

#include "clients/quvix_endpoint_target.h"

namespace quvix::clients::claude_desktop {

const QuvixEndpointTarget& claude_desktop_quvix_endpoint_target();

} // namespace quvix::clients::claude_desktop
