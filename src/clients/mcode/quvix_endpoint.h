#pragma once
// Where mcode keeps base URLs of the maker's service: what the endpoint switch rewrites.

#include "clients/quvix_endpoint_target.h"

namespace quvix::clients::mcode {

const QuvixEndpointTarget& mcode_quvix_endpoint_target();

} // namespace quvix::clients::mcode
