#pragma once
// Rendering the document tree back to text (render_value, in toml_document.h, renders one
// value the same way).

#include <string>

#include "format/toml/toml_document.h"

namespace quvix::format::toml {

// Appends the whole tree to `out`: the root's lines, every table's header and lines in
// document order, then `trailing`; new lines end with `eol`.
void render_tree(const Table& root, const std::string& trailing, const std::string& eol, std::string& out);

} // namespace quvix::format::toml
