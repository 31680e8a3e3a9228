#pragma once
// Where Grok Build keeps base URLs of the maker's service: what the endpoint switch rewrites.

#include "clients/quvix_endpoint_target.h"

namespace quvix::clients::grokbuild {

const QuvixEndpointTarget& grokbuild_quvix_endpoint_target();

} // namespace quvix::clients::grokbuild
