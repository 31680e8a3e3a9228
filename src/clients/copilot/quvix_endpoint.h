#pragma once
// Where GitHub Copilot CLI keeps base URLs of the maker's service: what the endpoint switch rewrites.

#include "clients/quvix_endpoint_target.h"

namespace quvix::clients::copilot {

const QuvixEndpointTarget& copilot_quvix_endpoint_target();

} // namespace quvix::clients::copilot
