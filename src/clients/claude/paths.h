#pragma once
// Where Claude Code keeps its files: its configuration directory (the `claudeConfigDir`
// setting, else `.claude` under the home), its settings file (`settings.json`, or the older
// `claude.json` when only that exists) and its user file `.claude.json`, which lives beside
// the default directory in the home, or, for a directory inside a WSL distribution, in
// that WSL user's home. Paths are only computed; nothing but existence is probed.

#include <filesystem>
#include <optional>
#include <string>

#include "clients/folder_status.h"

namespace quvix::clients::claude {

std::filesystem::path resolve_claude_config_dir();
std::filesystem::path resolve_claude_settings_path();
std::filesystem::path resolve_claude_mcp_config_path();
FolderStatus claude_settings_status();

// The same answers from a given `claudeConfigDir` value (already `~`-expanded) and home.
std::filesystem::path claude_config_dir_for(const std::optional<std::filesystem::path>& configured,
                                            const std::filesystem::path& home);
std::filesystem::path claude_settings_path_in(const std::filesystem::path& dir);
std::filesystem::path claude_mcp_config_path_for(const std::optional<std::filesystem::path>& configured,
                                                 const std::filesystem::path& home);

} // namespace quvix::clients::claude
