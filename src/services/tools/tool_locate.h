#pragma once
// Where a client tool's executable lies: the folders its installers use, in a fixed order,
// then the folders of PATH; the executable PATH would run; the candidates of one folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/tool_facts.h"

namespace quvix::services::tools {

// The PATH value this process passes on to the tools it runs; empty when unset.
std::string tool_process_path();
// Split at the platform's list separator, empty entries dropped.
std::vector<std::filesystem::path> split_path_list(std::string_view value);

// The tool's own installer folders, then the user-level npm and version-manager folders of
// the home, then the PATH entries; each folder once, at its first position.
std::vector<std::filesystem::path> tool_search_dirs(const clients::ToolFacts& tool, std::string_view path_value);

// The executable files of the tool one folder may hold (not checked for existence).
std::vector<std::filesystem::path> launcher_candidates(const clients::ToolFacts& tool,
                                                       const std::filesystem::path& dir);

// A regular file (links followed) that this user may run.
bool is_runnable_file(const std::filesystem::path& path);

// The executable the PATH value would run for the tool: the first PATH folder holding a
// runnable candidate the tool accepts.
std::optional<std::filesystem::path> resolve_tool_on_path(const clients::ToolFacts& tool, std::string_view path_value);

// The first runnable file of that name in the PATH value's folders.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name, std::string_view path_value);

// `dir`, the list separator, then `path_value`.
std::string path_with_dir_first(const std::filesystem::path& dir, std::string_view path_value);

} // namespace quvix::services::tools
