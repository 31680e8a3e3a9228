#pragma once
// JSON lines of session logs parsed fast: simdjson reads and checks the text, and its tree is
// copied into our value type with exactly the result our own reader gives (number kinds,
// a repeated key keeping its first place and its last value, the nesting bound). Text that
// simdjson refuses, or whose result could differ in a corner (a subnormal number, deep
// nesting), goes to our own reader, so what parses and what it parses to never change.

#include <optional>
#include <string_view>

#include "core/codec/json.h"

namespace quvix::clients::shared {

// The value of one JSON text, or nothing when it is not JSON (as `parse_json` would refuse it)
// or past the session value budgets (then counted as a skip, clients/shared/session_budget.h).
std::optional<Json> parse_session_json(std::string_view text);
// Whether the bytes are well-formed UTF-8 (the same rule as `text::is_valid_utf8`), checked
// many bytes at a time.
bool session_text_is_utf8(std::string_view text);

} // namespace quvix::clients::shared
