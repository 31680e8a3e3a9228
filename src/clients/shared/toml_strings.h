#pragma once
// Small pieces of the Codex-style `config.toml` that more than one client writes: the bearer
// token placeholder and the reading of a string value as the user means it.

#include <optional>
#include <string>
#include <string_view>

#include "format/live_document.h"

namespace quvix::clients::shared {

// Stands in the config for a bearer token kept elsewhere, so the file never holds the key.
inline constexpr const char* kBearerPlaceholder = "RJDSB_TDPZOWF";

// Unicode white space removed at either end (ASCII, no-break and the general-punctuation
// spaces).
std::string trim_unicode(std::string_view s);

// A string value trimmed as above; none when the item is absent, not a string or blank.
std::optional<std::string> toml_nonempty_string(const format::toml::Item* item);

} // namespace quvix::clients::shared
