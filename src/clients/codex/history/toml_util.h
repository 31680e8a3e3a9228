#pragma once
// Reading Codex `config.toml` texts for the history operations: a text that is not UTF-8
// or not TOML reads as no document at all.

#include <optional>
#include <string>
#include <string_view>

#include "core/text/unicode.h"
#include "format/toml/toml_document.h"

namespace quvix::clients::codex::history {

std::optional<format::toml::Document> parse_codex_toml(std::string_view text);

// The decoded string of a value item; none for anything else.
std::optional<std::string> toml_item_string(const format::toml::Item* item);

// Unicode White_Space trimmed from both ends.
std::string trimmed(std::string_view text);

} // namespace quvix::clients::codex::history
