#pragma once
// Where Gemini CLI keeps base URLs of the maker's service: what the endpoint switch rewrites.

#include "clients/quvix_endpoint_target.h"

namespace quvix::clients::gemini {

const QuvixEndpointTarget& gemini_quvix_endpoint_target();

} // namespace quvix::clients::gemini
