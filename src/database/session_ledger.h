#pragma once
// What every session-usage importer shares: the outcome record of an import, the per-file
// cursors of `session_log_sync`, and the tail fingerprint that tells an appended session file
// from one rewritten from outside.

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "database/database.h"

namespace quvix::database {

// The outcome of one importer, and the sum over a whole sync run.
struct SessionSyncResult {
    std::uint32_t imported = 0;
    std::uint32_t skipped = 0;
    std::uint32_t files_scanned = 0;
    std::uint32_t suspected_duplicates = 0;
    std::uint32_t deferred_files = 0;
    std::vector<std::string> errors;

    bool operator==(const SessionSyncResult&) const = default;
};

// {"imported", "skipped", "filesScanned", "suspectedDuplicates", "deferredFiles", "errors"}.
Json session_sync_result_to_json(const SessionSyncResult& result);

// Adds the five counters of `source` to `target`, each saturating at 2^32 - 1, then appends
// its error texts after the target's.
void merge_sync_counts(SessionSyncResult& target, const SessionSyncResult& source);
// A saturating increment of one counter.
void bump(std::uint32_t& counter, std::uint64_t by = 1);

// One row of session_log_sync.
struct SyncCursor {
    std::optional<std::int64_t> last_byte_offset;
    std::optional<std::int64_t> last_tail_fingerprint;
    std::optional<std::string> parser_state;
    std::int64_t last_modified = 0;
    std::int64_t last_line_offset = 0;
    std::int64_t last_synced_at = 0;
};
using SyncCursorMap = std::unordered_map<std::string, SyncCursor>;

Result<SyncCursorMap> load_sync_cursors(DatabaseHandle& db);
// The cursors of `keys` alone (a key without one is left out): an importer of a few files
// reads those instead of every client's cursors.
Result<SyncCursorMap> load_sync_cursors(DatabaseHandle& db, const std::vector<std::string>& keys);
// The cursor of `key` as the connection's transaction sees it, if there is one.
Result<std::optional<SyncCursor>> load_sync_cursor(Connection& conn, std::string_view key);
// Replacing the row clears the byte offset, fingerprint and parser state.
Result<void> save_line_cursor(Connection& conn, std::string_view key, std::int64_t last_modified,
                              std::int64_t last_line_offset);
Result<void> save_line_cursor_locked(DatabaseHandle& db, std::string_view key, std::int64_t last_modified,
                                     std::int64_t last_line_offset);
// A new row of `key` that keeps only a time (`stamp` in last_synced_at, the offsets 0); it fails
// when the key has a row already, so a time once written stays.
SqlResult<void> insert_stamp_cursor(Connection& conn, std::string_view key, std::int64_t stamp);
Result<void> save_byte_cursor(DatabaseHandle& db, std::string_view key, std::int64_t last_modified,
                              std::int64_t byte_offset);
Result<bool> sqlite_table_exists(Connection& conn, std::string_view table);

// Unix milliseconds of an RFC 3339 time stamp.
std::optional<std::int64_t> parse_rfc3339_millis(std::string_view text);
// A file's modification time in nanoseconds since the epoch: 0 before the epoch, the largest
// value when the count overflows.
std::int64_t modified_nanos(const std::filesystem::file_time_type& time);

inline constexpr std::size_t kTailWindowBytes = 4096;

// The bytes just before `offset`, at most 4,096 of them; the stream is left at `offset`.
Result<std::string> read_cursor_tail(std::ifstream& file, std::int64_t offset);
// Appends one consumed line and keeps the last 4,096 bytes.
void push_tail_window(std::string& window, std::string_view line);
// First four bytes, big-endian, of SHA-256("claude-session-tail-v1" + bytes).
std::uint32_t tail_fingerprint(std::string_view bytes);

} // namespace quvix::database
