#pragma once
// Ending the process on a broken invariant of our own (never on bad input): the crash
// handler writes its report with this message and source location, then the process
// aborts. Implemented by the shell's crash handler.

#include <source_location>
#include <string_view>

namespace quvix {

[[noreturn]] void fatal_error(std::string_view message, std::source_location where = std::source_location::current());

} // namespace quvix
