#pragma once
// The pieces of a client tool's `cmd.exe` lines on Windows, shared by the tool facets (an
// installation's own update) and the lifecycle script: quoting for `cmd.exe` and PowerShell,
// the vendor installer's encoded PowerShell line, the tool's npm line and its own updater run
// through the path of an installation.

#include <optional>
#include <string>
#include <string_view>

#include "clients/shared/native_executable.h"
#include "clients/tool_facts.h"

namespace quvix::clients::shared {

// `text` in double quotes, every double quote inside preceded by a backslash.
std::string quote_cmd_argument(std::string_view text);

// Whether `text` can be written into a `cmd.exe` line at all: no double quote (Windows names
// never hold one, so only a forged path does) and no control character (a line break would
// start a line of its own in the batch file).
bool fits_cmd_line(std::string_view text);

// A program path for a line run through `call`: every "%" written four times (two rounds of
// expansion), then quoted when it holds a space or one of & ( ) , ; < > ^ |. None when it
// does not fit a `cmd.exe` line.
std::optional<std::string> quote_cmd_program(std::string_view path);

// A PowerShell single-quoted literal: every quote PowerShell reads as a single quote (the
// ASCII one and the typographic U+2018 to U+201B) doubled.
std::string quote_powershell_literal(std::string_view text);

// The installer's address: the vendor's origin from the endpoint table and the script's path;
// none when the origin is unknown, when it is not a plain https address, or on a test home
// when it is not on loopback.
std::optional<std::string> vendor_installer_url(std::string_view vendor, std::string_view path);

// "powershell -NoProfile [-NonInteractive] -ExecutionPolicy Bypass -EncodedCommand <script>".
std::string powershell_encoded_line(std::string_view script, bool non_interactive);

// The encoded line of `<prelude>irm <url> | iex` for the tool's installer; none without one
// or when its address is unknown.
std::optional<std::string> windows_installer_line(const ToolFacts& tool, std::string_view prelude = {});

// Whether the tool's vendor installer owns every copy of it: its npm package is read for the
// latest version only, never installed or updated with npm (the installer's copy would be
// shadowed by a second one).
bool npm_never_installs(const ToolFacts& tool);

// "npm i -g <package>@latest <flags>", a flag with a `cmd.exe` special character in double
// quotes; none for a tool outside npm and for one npm never installs.
std::optional<std::string> tool_npm_install_command(const ToolFacts& tool);

// "<quoted path> <subcommand>"; none without a subcommand or for a path no line can carry.
std::optional<std::string> installed_tool_update_command(const ToolFacts& tool, std::string_view path);

// The folder part of a Windows or POSIX path text (either separator); empty when none.
std::string text_parent(std::string_view path);
// The last component, ASCII-lowercased.
std::string last_component_lower(std::string_view path);

} // namespace quvix::clients::shared
