#pragma once
// The checker: the vouching scanner's verdict without the tree.
//
// The same reading (the shared lexer, toml_lexer.h) and the same checks (toml_sureness.h),
// with the keys kept in a flat table of (parent, name) instead of documents. Rendered text
// is held to it before it is written, at a fraction of the cost of a second parse. Whatever
// the checker is unsure of goes to a full parse, as with the scanner.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quvix::format::toml {

// True exactly when the vouching scanner would vouch for the text (no byte-order mark).
bool check_toml(std::string_view text);

// Where the value of the key at `path` is written, in text the checker vouches for:
// [begin, end) of the value on its `key = value` line in a standard table's section.
// None when the key is written any other way (inside an inline table, under an array of
// tables) or not at all. Checks nothing on the way, and stops at the key: a valid text
// writes each key once.
std::optional<std::pair<std::size_t, std::size_t>> locate_toml_value(std::string_view text,
                                                                     const std::vector<std::string>& path);

} // namespace quvix::format::toml
