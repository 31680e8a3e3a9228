#pragma once
// Where the user's home is and where the application keeps its own data (the data
// directory, `.quvix` under the home unless the test home, portable mode or a moved
// directory says otherwise), plus the small path utilities the rest of the system shares.
//
// The resolvers are evaluated afresh on every call and never fail; environment variables
// are not cached. The only memoised state is the data-directory override slot, written by
// the override store alone, so a moved directory takes effect on the next call.

#include <filesystem>
#include <optional>
#include <string>

#include "core/text/unicode.h"

namespace quvix::config {

inline constexpr const char* kTestHomeEnv = "QUVIX_TEST_HOME";
inline constexpr const char* kDataDirName = ".quvix";
inline constexpr const char* kPortableMarker = "portable.ini";
inline constexpr const char* kPortableDataDirName = "data";
inline constexpr const char* kDatabaseFileName = "quvix.db";
inline constexpr const char* kLegacyConfigFileName = "config.json";

// The trimmed value of QUVIX_TEST_HOME when set and not blank (ill-formed text is read
// with U+FFFD in its place). Used unchanged, so it may be relative.
std::optional<std::filesystem::path> test_home_override();

// The test home, else the user's profile folder; none when neither is known.
std::optional<std::filesystem::path> known_home_dir();

// The test home, else the user's profile folder, else "." after a warning.
std::filesystem::path resolve_home_dir();

// The data directory: test home/.quvix, else the portable `data` directory, else the
// override slot, else <home>/.quvix (or <HOME>/.quvix when only that one holds a database).
std::filesystem::path resolve_app_config_dir();

// `data` beside the executable when a regular file `portable.ini` lies there.
std::optional<std::filesystem::path> resolve_portable_data_dir();

// True when the data directory in effect is the portable one.
bool detect_portable_mode();

// <data directory>/config.json
std::filesystem::path legacy_config_json_path();

// A path on a WSL share (\\wsl$\… or \\wsl.localhost\…, verbatim UNC form included).
bool is_wsl_share_path(const std::filesystem::path& path);

// The path rebuilt from its components without touching the disk: `.` dropped, `..`
// removing the previous name (kept when there is none). Native rules: POSIX on Linux,
// Windows rules (prefix, single backslash root) on Windows.
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);

// A key under which two spellings of one path compare equal: normalised, `/` separators,
// no trailing slash (a lone "/" stays). On Windows ASCII letters are lower-cased; POSIX
// file names are case-sensitive, so on Linux the case is kept.
std::string path_comparison_key(const std::filesystem::path& path);

// Whether two paths are the same path component by component, as written (case kept, `..`
// not resolved; `.`, repeated and trailing separators do not count). Windows paths by the
// Windows reading, whose drive letters have no case.
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

// `candidate` is `base` or lies below it, by comparison keys.
bool path_is_same_or_inside(const std::filesystem::path& base, const std::filesystem::path& candidate);

// The home directory of the WSL user whose tree holds `path` (\\wsl$\Distro\home\<user>
// or \\wsl$\Distro\root); none for anything else.
std::optional<std::filesystem::path> wsl_home_dir_of(const std::filesystem::path& path);

// The data-directory override slot. Reading copies the value; storing replaces it whole
// and belongs to the override store alone.
std::optional<std::filesystem::path> read_app_config_dir_override_cache();
void store_app_config_dir_override_cache(std::optional<std::filesystem::path> dir);

// A path as UTF-8 text (ill-formed sequences become U+FFFD).
using core::text::path_to_text;

} // namespace quvix::config
