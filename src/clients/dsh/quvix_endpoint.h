#pragma once
// Where DeepSeek Harness keeps base URLs of the maker's service: what the endpoint switch rewrites.

#include "clients/quvix_endpoint_target.h"

namespace quvix::clients::dsh {

const QuvixEndpointTarget& dsh_quvix_endpoint_target();

} // namespace quvix::clients::dsh
