#pragma once
// A text made one word of a shell's command line, read back by that shell exactly as given:
// the scripts and terminal lines the program writes quote every outside value through here.

#include <string>
#include <string_view>

namespace quvix::core::text {

// POSIX sh: nothing expands between single quotes; a quote inside closes them, is escaped and
// reopens them ('\''): the form of the commands shown to the user and the scripts run here.
std::string shell_single_quote(std::string_view text);

// The same word with each inner quote written '"'"' (close, a double-quoted quote, reopen),
// the form the scripts run inside a WSL distribution use.
std::string posix_single_quote(std::string_view text);

// PowerShell: a single-quoted literal where every quote PowerShell reads as a single quote is
// doubled, the ASCII one and the typographic U+2018..U+201B alike (each of those ends the
// literal too).
std::string powershell_single_quote(std::string_view text);

// cmd.exe and the C runtime's argument reader: the text in double quotes, every double quote
// inside preceded by a backslash.
std::string cmd_double_quote(std::string_view text);

} // namespace quvix::core::text
