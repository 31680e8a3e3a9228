#pragma once
// Where OpenCode keeps base URLs of the maker's service: what the endpoint switch rewrites.

#include "clients/quvix_endpoint_target.h"

namespace quvix::clients::opencode {

const QuvixEndpointTarget& opencode_quvix_endpoint_target();

} // namespace quvix::clients::opencode
