#pragma once
// Where a provider's requests go: its base URL read out of its stored client settings, and
// for Grok Build the endpoint and key of the default model in its `config.toml` text.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::services {

// Tries the JSON Pointers in order against a provider's `settingsConfig`. The first that
// names a string decides: its trimmed text, or "Missing base_url" when it is blank. No
// string at all: "Missing base_url" too.
Result<std::string> base_url_from_pointers(const Json& settings_config, std::span<const std::string_view> pointers);

// (base URL, key) of the default model: its `api_key`, else the trimmed value of the
// environment variable its `env_key` names. None when either is missing or blank.
std::optional<std::pair<std::string, std::string>> grok_build_endpoint_and_key(std::string_view toml_text);

} // namespace quvix::services
