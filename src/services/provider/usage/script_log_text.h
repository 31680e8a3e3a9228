#pragma once
// Error texts shortened for the log: the source excerpt a configuration or script parser
// prints beneath its message (lines starting with "|" or with a line number and "|") is
// dropped, the message lines kept.

#include <string>
#include <string_view>

namespace quvix::services::provider::usage {

// True for a line to keep: after leading white space, digits and white space again, nothing
// is left or the next character is not a vertical bar.
bool is_not_snippet_line(std::string_view line);
// The kept lines joined by single line feeds; a CR directly before an LF belongs to the break.
std::string compact_error_text_for_log(std::string_view text);

} // namespace quvix::services::provider::usage
