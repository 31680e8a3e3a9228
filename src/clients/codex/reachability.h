#pragma once
// The address a Codex provider sends its requests to, for the reachability check, and the
// address and key its settings hold.

#include <string>
#include <utility>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::codex {

// The `base_url` of the provider table that the TOML text in `settings.config` selects by
// `model_provider` ("custom" when it names none); the reader's message for text that is not
// TOML, "Missing base_url" where the table has no address.
Result<std::string> codex_config_base_url(const Json& settings);
// The same, as the reachability check asks it (the meta names nothing for Codex).
Result<std::string> codex_reachability_target(const Json& settings, const Json& meta);

// The base URL of the provider table `settings.config` selects and the key the provider uses
// (from `auth` or the table); either "" where the settings name none.
std::pair<std::string, std::string> codex_endpoint_and_key(const Json& settings);

} // namespace quvix::clients::codex
