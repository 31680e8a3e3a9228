#pragma once
// What the Codex importer has written, found and removed: by the rebuild of Codex usage and by
// the schema step that asks for that rebuild, so both remove exactly the same rows.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "database/sqlite.h"

namespace quvix::database {

// "rollout-…<uuid>.jsonl", a trailing ".zst" dropped first.
bool is_codex_rollout_file_name(std::string_view name);

// True for the cursor path of a Codex rollout file: its name is a rollout name and it lies
// under the home's session folders, or has a "sessions" / "archived_sessions" component.
bool is_codex_rollout_under_sessions(const std::filesystem::path& codex_home, std::string_view path);

// Deletes the Codex session rows, their daily roll-ups and the Codex rollout cursors, inside
// the caller's transaction (opens none of its own); the first failure is returned. A table or
// column that is missing leaves that part out.
Result<void> purge_codex_usage_rows(Connection& conn, const std::filesystem::path& codex_home);

// One session_log_sync row as the Codex importer resumes from it.
struct CodexCursorRow {
    std::string path;
    std::int64_t last_modified = 0;
    std::int64_t last_line_offset = 0;
    std::optional<std::int64_t> last_byte_offset;
};
// The cursor rows whose path `keep` accepts (the other clients' cursors, most of the table,
// are not kept). Any row the table's constraints would not hold (a NULL or a text where a
// number belongs), kept or not, fails the read instead of reading as a cursor at offset 0.
SqlResult<std::vector<CodexCursorRow>> read_codex_cursor_rows(Connection& conn,
                                                              const std::function<bool(std::string_view)>& keep);

// Whether another Codex session row has the same model (any case) and counts within `window`
// seconds of `created_at`: a suspected duplicate of the row `request_id`.
SqlResult<bool> codex_session_row_has_twin(Connection& conn, std::string_view request_id, std::string_view model,
                                           std::int64_t input, std::int64_t output, std::int64_t cache_read,
                                           std::int64_t created_at, std::int64_t window);
// The text of that check, built once: ?1 the row's request id, ?2 its model, ?3 to ?5 its input,
// output and cache-read tokens, ?6 its time and ?7 the window around it.
const std::string& codex_duplicate_usage_sql();

} // namespace quvix::database
