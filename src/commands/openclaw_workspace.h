#pragma once
// OpenClaw's workspace files (nine fixed Markdown files) and its daily memory journal
// (`workspace/memory/YYYY-MM-DD.md`), read and edited from the web interface.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix {

class CommandTable;
void register_openclaw_workspace_commands(CommandTable& table);

namespace commands {

// None when the name is one of the nine workspace files, else the refusal message.
std::optional<std::string> validate_workspace_filename(std::string_view name);
// None when the name has the shape of a daily file (Unicode digits count), else the message.
std::optional<std::string> validate_daily_memory_filename(std::string_view name);

// The list and the search over one memory folder (an absent folder gives an empty array).
Result<Json> list_daily_memory_files_in(const std::filesystem::path& memory_dir);
Result<Json> search_daily_memory_files_in(const std::filesystem::path& memory_dir, std::string_view query);

} // namespace commands
} // namespace quvix
