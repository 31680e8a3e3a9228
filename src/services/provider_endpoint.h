#pragma once
// Where a provider's requests go: its base URL read out of its stored client settings.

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

} // namespace quvix::services
