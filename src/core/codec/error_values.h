#pragma once
// Reading errors quote the string they refused ("invalid type: string \"…\", expected …").
// Read from a credentials file, that string may be a token in the wrong place; such errors
// are shown and kept, so the quoted text is blanked out first.

#include <string>

namespace quvix::core::codec {

// `text` with the content of every quoted string value (`string "…"`) replaced by "***".
std::string without_quoted_values(std::string text);

} // namespace quvix::core::codec
