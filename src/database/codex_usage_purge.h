#pragma once
// What the Codex importer has written, found and removed: by the rebuild of Codex usage and by
// the schema step that asks for that rebuild, so both remove exactly the same rows.

#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "database/sqlite.h"

namespace quvix::database {

// "rollout-…<uuid>.jsonl", a trailing ".zst" dropped first.
bool is_codex_rollout_file_name(std::string_view name);

// True for the cursor path of a Codex rollout file: its name is a rollout name and it lies
// under the home's session folders, or has a "sessions" / "archived_sessions" component.
bool is_codex_rollout_cursor_path(const std::filesystem::path& codex_home, std::string_view path);

// Deletes the Codex session rows, their daily roll-ups and the Codex rollout cursors, inside
// the caller's transaction (opens none of its own); the first failure is returned. A table or
// column that is missing leaves that part out.
Result<void> purge_codex_usage_rows(Connection& conn, const std::filesystem::path& codex_home);

} // namespace quvix::database
