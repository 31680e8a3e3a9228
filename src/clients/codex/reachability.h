#pragma once
// The address a Codex provider sends its requests to, for the reachability check.

#include <string>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::codex {

// The `base_url` of the provider table that the TOML text in `settings.config` selects by
// `model_provider` ("custom" when it names none); the reader's message for text that is not
// TOML, "Missing base_url" where the table has no address.
Result<std::string> codex_config_base_url(const Json& settings);

} // namespace quvix::clients::codex
