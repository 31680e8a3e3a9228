#pragma once
// Where Claude Code keeps base URLs of the maker's service: what the endpoint switch rewrites.

#include "clients/quvix_endpoint_target.h"

namespace quvix::clients::claude {

const QuvixEndpointTarget& claude_quvix_endpoint_target();

} // namespace quvix::clients::claude
