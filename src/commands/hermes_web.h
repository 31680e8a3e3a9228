#pragma once
// Hermes beyond its configuration file: its local web interface and its dashboard.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_platform.h"

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_hermes_web_commands(app::CommandTable& table);

// The port of `HERMES_WEB_PORT` (trimmed, an optional "+", decimal, 16 bits), else 9119.
std::uint16_t hermes_web_port(const std::optional<std::string>& variable);
// The page to open below `base` for the optional `path`.
std::string hermes_web_target(const std::string& base, const std::optional<std::string>& path);
// The dashboard's command line: "hermes dashboard", or for a Hermes kept in a WSL distribution
// the same line run there by the user's login shell ("wsl.exe -d <name> -- sh -c <script>", the
// script in double quotes for cmd); a distribution name no command line can carry is refused.
std::expected<std::string, std::string> hermes_dashboard_command();
// Opens the dashboard in a terminal window: on Windows the command line above in the preferred
// terminal, elsewhere its words in the user's terminal.
std::expected<void, std::string> launch_hermes_dashboard_on(platform::HostOs os);
} // namespace quvix::commands
