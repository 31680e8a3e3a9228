#pragma once
// The address a Grok Build provider entry sends its requests to, for the reachability check.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::grokbuild {

// The `base_url` (trailing "/" removed) of the complete `[model.<name>]` entry that a Grok
// Build config.toml names under `models.default`; nothing otherwise.
std::optional<std::string> grokbuild_entry_base_url(std::string_view config_text);

// The reachability check's address: that entry's `base_url` in the provider's `config`.
Result<std::string> grokbuild_reachability_target(const Json& settings, const Json& meta);
// The address and the key of that entry; its key is read from the variable it names where it
// has none of its own.
std::pair<std::string, std::string> grokbuild_endpoint_and_key(const Json& settings);

} // namespace quvix::clients::grokbuild
