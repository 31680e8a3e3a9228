#pragma once
// Where OpenClaw keeps base URLs of the maker's service: what the endpoint switch rewrites.

#include "clients/quvix_endpoint_target.h"

namespace quvix::clients::openclaw {

const QuvixEndpointTarget& openclaw_quvix_endpoint_target();

} // namespace quvix::clients::openclaw
