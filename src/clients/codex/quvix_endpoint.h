#pragma once
// Where Codex keeps base URLs of the maker's service: what the endpoint switch rewrites.

#include "clients/quvix_endpoint_target.h"

namespace quvix::clients::codex {

const QuvixEndpointTarget& codex_quvix_endpoint_target();

} // namespace quvix::clients::codex
