#pragma once
// The address a Grok Build provider entry sends its requests to, for the reachability check.

#include <optional>
#include <string>
#include <string_view>

namespace quvix::clients::grokbuild {

// The `base_url` (trailing "/" removed) of the complete `[model.<name>]` entry that a Grok
// Build config.toml names under `models.default`; nothing otherwise.
std::optional<std::string> grokbuild_entry_base_url(std::string_view config_text);

} // namespace quvix::clients::grokbuild
