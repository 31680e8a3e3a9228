#pragma once
// Where the user's folders and this executable are. Windows asks the shell's known
// folders; Linux uses $HOME / the passwd entry and the XDG base directories.
// Tests replace the answers through a stand-in (platform/stand_in.h), never the real machine.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quvix::platform {

// The user's profile (home) folder: FOLDERID_Profile on Windows, $HOME on Linux (the
// passwd home when $HOME is unset, empty or relative). None when it cannot be determined.
std::optional<std::filesystem::path> profile_dir();

// Full path of the running executable.
Result<std::filesystem::path> executable_path();

// XDG config home on Linux (~/.config unless $XDG_CONFIG_HOME), %APPDATA% on Windows.
std::optional<std::filesystem::path> user_config_dir();

// One environment variable, read strictly: none when unset or when its value is not
// valid UTF-8 (on Windows: not valid UTF-16).
std::optional<std::string> env_var_strict(std::string_view name);
// One environment variable, ill-formed text replaced with U+FFFD; none when unset.
std::optional<std::string> env_var_lossy(std::string_view name);
// One environment variable exactly as the OS holds it, for values used as paths unchanged;
// none when unset.
std::optional<std::filesystem::path> env_var_os(std::string_view name);
// The names of every variable of this process's environment, in the order the OS keeps them
// (on Windows, ill-formed names replaced with U+FFFD).
std::vector<std::string> env_var_names();
void set_env_var(std::string_view name, std::string_view value);
void unset_env_var(std::string_view name);

// The system's temporary folder as the environment names it, even when that folder is
// missing (what goes under it is then made there, or fails there, never in whatever folder
// the program happens to run in); never throws.
std::filesystem::path system_temp_dir();

// The per-user folder where programs keep local data: the variable that names it
// (LOCALAPPDATA on Windows, XDG_DATA_HOME on Linux) and its usual place below the home
// when the variable is not usable (AppData\Local, .local/share). Callers apply their own
// rules for reading the variable.
std::string_view local_app_data_variable();
std::filesystem::path local_app_data_in_home(const std::filesystem::path& home);

// The system's own answer for the per-user local application-data folder
// (FOLDERID_LocalAppData on Windows); none where the system keeps no such known folder
// (Linux), so callers do not guess one.
std::optional<std::filesystem::path> local_app_data_known_folder();

// The folders that hold the user's or the system's own files, which no program may delete or
// replace as a whole (fs.h's is_protected_folder): on Windows the shell's known folders (the
// profile, desktop, documents, downloads, music, pictures, videos, roaming and local
// application data, the Start Menu and its programs, the public profile, program data, both
// program-files folders, Windows and the system folder); on Linux the home, its XDG base
// folders and user folders, and the system's top-level folders. Only those the system can
// name are listed.
std::vector<std::filesystem::path> protected_known_folders();

// The folders of a search-path variable such as PATH, in order, split by the platform's
// separator (':' on Linux, ';' on Windows); empty entries are left out.
std::vector<std::filesystem::path> split_search_path(const std::filesystem::path& value);

} // namespace quvix::platform
