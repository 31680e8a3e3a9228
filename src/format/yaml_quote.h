#pragma once
// The one way the YAML writers put a string in double quotes.
//
// A JSON string is a valid YAML double-quoted scalar, but not a safe one: JSON leaves U+0085,
// U+2028 and U+2029 as they are, and YAML 1.1 readers (and YAML 1.2 readers that keep the
// old rule) take each of them for a line break, so a value holding one splits its line and
// the file no longer reads. YAML also forbids the other C1 controls and DEL unescaped.

#include <string>
#include <string_view>

namespace quvix::format::yaml {

// `text` between double quotes, with every character a YAML reader could take for a line
// break or refuses as non-printable written as an escape. Bytes that are not UTF-8 become
// U+FFFD, as the JSON writer does.
std::string yaml_double_quoted(std::string_view text);

} // namespace quvix::format::yaml
