#pragma once
// OpenClaw's workspace files (nine fixed Markdown files) and its daily memory journal
// (`workspace/memory/YYYY-MM-DD.md`), read and edited from the web interface.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::openclaw {

// None when the name is one of the nine workspace files, else the refusal message.
std::optional<std::string> validate_workspace_filename(std::string_view name);
// None when the name has the shape of a daily file (Unicode digits count), else the message.
std::optional<std::string> validate_daily_memory_filename(std::string_view name);

// The list and the search over one memory folder (an absent folder gives an empty array).
Result<Json> list_daily_memory_files_in(const std::filesystem::path& memory_dir);
Result<Json> search_daily_memory_files_in(const std::filesystem::path& memory_dir, std::string_view query);

// The commands' operations: a refused file name never reaches the disk. A file that does not
// exist reads as null; a folder is created before it is written or opened.
Result<Json> read_workspace_file(std::string_view filename);
Result<Json> write_workspace_file(std::string_view filename, std::string_view content);
// "memory" opens the memory folder, anything else the workspace.
Result<Json> open_workspace_directory(std::string_view subdir);
Result<Json> list_daily_memory_files();
Result<Json> read_daily_memory_file(std::string_view filename);
Result<Json> write_daily_memory_file(std::string_view filename, std::string_view content);
Result<Json> delete_daily_memory_file(std::string_view filename);
Result<Json> search_daily_memory_files(std::string_view query);

} // namespace quvix::clients::openclaw
