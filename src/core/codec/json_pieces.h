#pragma once
// Writing JSON text piece by piece, for the few writers that put a large answer together
// straight as text: every piece comes out exactly as to_json_compact writes it.

#include <string>
#include <string_view>

#include "core/codec/json.h"

namespace quvix {

// A string as to_json_compact writes it, quotes included, appended to `out`.
void append_json_string(std::string& out, std::string_view text);

} // namespace quvix
