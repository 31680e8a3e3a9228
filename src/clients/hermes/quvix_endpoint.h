#pragma once
// Where Hermes keeps base URLs of the maker's service: what the endpoint switch rewrites.

#include "clients/quvix_endpoint_target.h"

namespace quvix::clients::hermes {

const QuvixEndpointTarget& hermes_quvix_endpoint_target();

} // namespace quvix::clients::hermes
