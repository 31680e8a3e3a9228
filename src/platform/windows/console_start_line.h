#pragma once
// The command line of the `cmd` that opens a terminal window: "cmd /C start", then the program
// and its arguments, each its own argument.

#include <string>
#include <vector>

namespace quvix::platform {

std::wstring console_start_line(const std::vector<std::string>& program_and_args);

} // namespace quvix::platform
