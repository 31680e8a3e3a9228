#pragma once
// Starting the application when the user logs in.
//
// Windows: a value in the current user's `Run` key, plus the startup-approval value that
// Windows' own startup manager keeps (its last eight bytes not all zero mean the user
// switched the entry off there). Linux: an XDG autostart entry `<name>.desktop` in
// $XDG_CONFIG_HOME/autostart, where `Hidden=true` or `X-GNOME-Autostart-enabled=false`
// plays the part of the startup manager's switch.
//
// Errors are the system's (code and text): callers put that text in their own messages.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/registry.h"

namespace quvix::platform {

struct AutostartEntry {
    std::string name;       // the registry value name / desktop file name
    std::string executable; // full path of the program to start
    std::vector<std::string> args;
    bool operator==(const AutostartEntry&) const = default;
};

// Refuses an entry neither the Run key nor the autostart folder can hold as given: a name
// that is empty or more than one plain file name (it names the registry value and the
// desktop file), or a program not given by its full path (log-in starts it from anywhere).
std::expected<void, IoError> check_autostart_entry(const AutostartEntry& entry);

// Registers the entry (and switches it back on where the desktop had switched it off).
std::expected<void, IoError> enable_autostart(const AutostartEntry& entry);
// Removes the entry; an entry that is not registered is an error (code 2).
std::expected<void, IoError> disable_autostart(const AutostartEntry& entry);
// Whether the entry is registered and not switched off. Fails only when the place the
// entries live cannot be opened at all.
std::expected<bool, IoError> autostart_enabled(const AutostartEntry& entry);

// The Windows implementation as logic over any registry, so it can be exercised on Linux
// against an in-memory registry.
namespace run_key {

inline constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kApprovedKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The `Run` data: the program in double quotes, one blank, the arguments joined by blanks
// (so it ends with the blank when there are none).
std::string command_line(const AutostartEntry& entry);
// The startup-approval data that switches the entry on: 0x02 and eleven zero bytes.
std::string approved_bytes();

std::expected<void, IoError> enable(Registry& registry, const AutostartEntry& entry);
std::expected<void, IoError> disable(Registry& registry, const AutostartEntry& entry);
std::expected<bool, IoError> enabled(Registry& registry, const AutostartEntry& entry);

} // namespace run_key

// The Linux implementation's pieces, exposed for tests.
namespace xdg_autostart {

// <config dir>/autostart/<name>.desktop
std::filesystem::path entry_path(const std::filesystem::path& config_dir, const AutostartEntry& entry);
// The desktop file's text.
std::string desktop_file(const AutostartEntry& entry);
// The Exec value: every word quoted and escaped as the Desktop Entry format asks.
std::string exec_value(const AutostartEntry& entry);
// Whether a desktop file's text leaves the entry switched on.
bool desktop_file_enabled(std::string_view text);

} // namespace xdg_autostart

} // namespace quvix::platform
