#pragma once
// The address an OpenCode provider entry sends its requests to, for the reachability check.

#include <string>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::opencode {

// The entry's base URL in the block its format reads first (`settings` in V2, `options` in
// V1; the format the meta records decides, else the entry's shape), then the other block;
// else the default endpoint of its SDK package; an error where neither gives one.
Result<std::string> opencode_request_base_url(const Json& settings, const Json& meta);

} // namespace quvix::clients::opencode
