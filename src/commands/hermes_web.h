#pragma once
// Hermes beyond its configuration file: its local web interface and its dashboard.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_hermes_web_commands(app::CommandTable& table);

// The port of `HERMES_WEB_PORT` (trimmed, an optional "+", decimal, 16 bits), else 9119.
std::uint16_t hermes_web_port(const std::optional<std::string>& variable);
// The page to open below `base` for the optional `path`.
std::string hermes_web_target(const std::string& base, const std::optional<std::string>& path);
// The dashboard's command: `hermes dashboard`, or for a Hermes kept in a WSL distribution the
// same line run there by the user's login shell; a distribution name no command line can carry
// is refused.
std::expected<std::vector<std::string>, std::string> hermes_dashboard_command();
} // namespace quvix::commands
