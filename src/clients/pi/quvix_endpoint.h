#pragma once
// Where Pi keeps base URLs of the maker's service: what the endpoint switch rewrites.

#include "clients/quvix_endpoint_target.h"

namespace quvix::clients::pi {

const QuvixEndpointTarget& pi_quvix_endpoint_target();

} // namespace quvix::clients::pi
