#include "platform/terminal.h"

#include "platform/platform_error.h"

namespace quvix::platform {

// The launcher writes a Windows batch script for a Windows console; Linux desktops have no
// common terminal to hand a script to, so the facility is not offered here.
Result<void> launch_command_in_terminal(const std::vector<std::string>&, std::string_view) {
    return not_supported("Launching a command in a terminal window");
}

Result<void> detail::os_start_in_new_console(const std::vector<std::string>&, std::string_view, const ConsoleEnv&) {
    return not_supported("Starting a terminal window");
}

} // namespace quvix::platform
