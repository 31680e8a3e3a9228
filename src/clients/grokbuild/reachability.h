#pragma once
// The address a Grok Build provider entry sends its requests to, for the reachability check.

#include <string>
#include <utility>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::grokbuild {

// The reachability check's address: the `base_url` (trailing "/" removed) of the default
// model's entry in the provider's `config`.
Result<std::string> grokbuild_reachability_target(const Json& settings, const Json& meta);
// The address and the key of that entry; its key is read from the variable it names where it
// has none of its own, and is empty where neither gives one.
std::pair<std::string, std::string> grokbuild_endpoint_and_key(const Json& settings);

} // namespace quvix::clients::grokbuild
