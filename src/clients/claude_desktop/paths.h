#pragma once
// Where Claude Desktop keeps its gateway-provider configuration, and whether the
// application's own library entry is in place. Claude Desktop has a 1p install directory
// ("Claude") and a 3p one ("Claude-3p", or a variant such as "Claude-3p-beta") in the local
// application-data folder; the 3p one holds the configuration library. On a system without
// Claude Desktop the paths are refused and the status says `supported` false.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::claude_desktop {

inline constexpr std::string_view kClaudeDesktopEntryId = "00000000-0000-4000-8000-000000157210";

struct ClaudeDesktopConfigPaths {
    std::filesystem::path config_1p;      // <1p dir>/claude_desktop_config.json
    std::filesystem::path config_3p;      // <3p dir>/claude_desktop_config.json
    std::filesystem::path config_library; // <3p dir>/configLibrary
    std::filesystem::path entry_file;     // <library>/<entry id>.json
    std::filesystem::path meta_file;      // <library>/_meta.json
};

// The named directory when anything exists under that name; else the first directory, in
// byte order of paths, whose UTF-8 name is longer than five bytes, starts with "Claude" and
// contains "-3p" exactly when the 3p one is wanted; else the named path.
// A directory name Claude Desktop may use: valid UTF-8, starting with "Claude", with "-3p" in it
// exactly when the gateway (3p) directory is wanted.
bool is_claude_desktop_dir_name(std::string_view name, bool third_party);
std::filesystem::path resolve_claude_desktop_dir(const std::filesystem::path& local_app_data, bool third_party);
ClaudeDesktopConfigPaths claude_desktop_config_paths_in(const std::filesystem::path& local_app_data);

// The paths in this system's local application-data folder, computed afresh.
ClaudeDesktopConfigPaths claude_desktop_config_paths();

// The library folder; not supported where Claude Desktop does not exist.
Result<std::filesystem::path> get_claude_desktop_paths_result();

// The files' side of Claude Desktop's status; the provider-dependent members (the mode and
// the expected base URL) are filled in by Claude Desktop's configuration module, which knows
// the current provider.
struct ClaudeDesktopStatus {
    bool supported = false;
    bool installed = false;
    bool configured = false;
    std::optional<std::string> applied_id;
    std::optional<std::string> profile_path;
    std::optional<std::string> config_library_path;
    std::optional<ClaudeDesktopMode> mode;
    std::optional<std::string> expected_base_url;
    std::optional<std::string> actual_base_url;
    bool operator==(const ClaudeDesktopStatus&) const = default;
};

// One of Claude Desktop's JSON files: an empty object when it is missing (its metadata cannot
// be read) or holds something other than an object; an unreadable or malformed file is the
// shared reader's error naming the path.
Result<Json> read_claude_desktop_json_object(const std::filesystem::path& path);

// Reads the library of the given paths; unreadable or malformed files count as empty.
ClaudeDesktopStatus read_claude_desktop_status_at(const ClaudeDesktopConfigPaths& paths);
Result<ClaudeDesktopStatus> read_claude_desktop_status();

} // namespace quvix::clients::claude_desktop
