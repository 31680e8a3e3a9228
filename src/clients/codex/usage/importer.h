#pragma once
// Codex rollout files (under the Codex home's "sessions" and "archived_sessions") read into
// the request log: one row per billable usage event, tagged "codex_session". Changed files
// are parsed whole (in parallel), only entries past the file's line cursor become rows, forks
// do not count their parent's replayed events again, and files that cannot be judged yet
// are deferred to a later run. Also the rebuild that throws all of it away and starts over.

#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "database/database.h"
#include "database/session_ledger.h"

namespace quvix::clients::codex::usage {

Result<database::SessionSyncResult> import_codex_session_usage(database::DatabaseHandle& db,
                                                               const std::filesystem::path& codex_home);
// The same under the Codex home the settings give.
Result<database::SessionSyncResult> import_codex_session_usage(database::DatabaseHandle& db);

// True for the cursor path of a Codex rollout file: its name is a rollout name and it lies
// under the home's session folders, or has a "sessions" / "archived_sessions" component.
bool is_codex_rollout_cursor_path(const std::filesystem::path& codex_home, std::string_view path);

// Deletes the Codex session rows, their daily roll-ups and the Codex rollout cursors, inside
// the caller's transaction (opens none of its own); the first failure is returned.
Result<void> purge_codex_usage_rows(database::Connection& conn, const std::filesystem::path& codex_home);
// The purge in one savepoint, then the process-wide Codex cache emptied.
Result<void> reset_codex_session_usage(database::DatabaseHandle& db, const std::filesystem::path& codex_home);
// Safety copy, reset, a fresh import; the caller holds the session-usage sync lock.
Result<database::SessionSyncResult> rebuild_codex_usage(database::DatabaseHandle& db,
                                                        const std::filesystem::path& codex_home);

} // namespace quvix::clients::codex::usage
