#pragma once
// Making newly installed commands reachable on Windows: the folders of Node.js and of the
// tools' launchers added to the user's persistent `Path` in the registry (never the machine's,
// never removing or reordering an entry) followed by the environment-change broadcast; and
// this process's own PATH rebuilt from the registry so that the children it starts next find
// what an installer just added. Written against the platform registry, so the rules run (and
// are tested) with the in-memory registry on every host.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/tool_facts.h"
#include "platform/registry.h"

namespace quvix::services::tools {

// Where the official Node.js installer puts node.exe: %ProgramFiles%\nodejs,
// %ProgramW6432%\nodejs, %LOCALAPPDATA%\Programs\nodejs (set variables only, each once).
std::vector<std::filesystem::path> node_install_dirs();

// The folders that must be on the user's Path, in order, each once: the Node.js folder in use
// (when it exists), every Node.js install folder holding node.exe and npm.cmd, and every
// search folder of the tools that holds one of its launchers.
std::vector<std::string> required_path_dirs(const std::vector<const clients::ToolFacts*>& tools,
                                            const std::optional<std::filesystem::path>& node_dir,
                                            std::string_view path_value);

// The user's Path with the missing folders appended, or none when every folder is already in
// the user's or the machine's Path (compared trimmed, without trailing backslashes, ignoring
// ASCII case; the entries of `expanded`, both values with their references expanded, count as
// well). Empty segments of the user's value are dropped; the others keep their order and their
// spelling, references unexpanded.
std::optional<std::string> user_path_with(std::string_view user_path, std::string_view machine_path,
                                          const std::vector<std::string>& required, std::string_view expanded = {});

// Writes the user's Path when folders are missing (keeping the value's registry type), then
// calls `broadcast`; "写入 Windows 用户 PATH 失败: <error>" when the registry refuses.
std::expected<void, std::string> write_user_path_entries(const std::vector<std::string>& required,
                                                         platform::Registry& registry,
                                                         const std::function<void()>& broadcast);

// A Windows path list split at ";" with double quotes grouping a segment (quotes removed),
// empty segments dropped; and joined back, a segment holding ";" in quotes. Joining fails on a
// segment holding a double quote.
std::vector<std::string> split_windows_path_list(std::string_view value);
std::expected<std::string, std::string> join_windows_path_list(const std::vector<std::string>& parts);

// The registry's machine then user Path followed by `process_path`, each entry once (the
// first spelling, ASCII case ignored).
std::expected<std::string, std::string> merged_process_path(std::string_view registry_path,
                                                            std::string_view process_path);

// Sets this process's PATH to `merged_process_path` of the machine and user Path (read through
// Windows PowerShell, its failures unchanged) and its current value.
std::expected<std::string, std::string> merge_windows_path_into_process();

// The configuring-path step of a native Windows run: the required folders written, then this
// process's PATH rebuilt (also when nothing was missing).
std::expected<void, std::string> ensure_user_path_entries(const std::vector<const clients::ToolFacts*>& tools,
                                                          const std::optional<std::filesystem::path>& node_dir,
                                                          std::string_view path_value);

} // namespace quvix::services::tools
