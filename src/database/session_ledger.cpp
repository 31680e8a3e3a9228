/*
 * Keeps the per-file read positions of session imports in `session_log_sync` and supplies the
 * small tools importers need around them. A run loads cursors in bulk or singly, compares a file's
 * time and tail with them, and writes a new cursor with one statement per file. The loaders share
 * one column list and one row reader, so that text and the positions read from it must change
 * together. The tail helpers are two routes to the same bytes: one reads them back from the file,
 * the other collects them line by line, and the fingerprint of either can be compared with a
 * stored one.
 */
#include "database/session_ledger.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <openssl/evp.h>

#include "core/text/time.h"

namespace quvix::database {

namespace {

// The ceiling at which bump stops a counter instead of letting it wrap back to small numbers.
constexpr std::uint32_t kCounterMax = std::numeric_limits<std::uint32_t>::max();

// A system clock set before 1970 yields 0, so a stored sync time is not negative.
std::int64_t ledger_now_secs() {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return secs < 0 ? 0 : secs;
}

// A sync saves a cursor per file, a first import a thousand of them in a row: the statement is
// kept on the connection between them rather than compiled again for each.
Result<void> ledger_write(Connection& conn, std::string_view sql, auto&&... args) {
    auto stmt = conn.prepare_cached(sql);
    // A failed prepare is carried in the same result as a failed bind or run, so the three steps
    // share one error exit and the later ones are passed over.
    SqlResult<void> done = stmt ? stmt->bind_all(args...) : SqlResult<void>(std::unexpected(stmt.error()));
    if (done) done = stmt->run();
    if (!done) return std::unexpected(db_error("更新同步状态失败: ", done.error()));
    return {};
}

} // namespace

// The codec is built on the first call and kept for later ones. It is tied to the struct by member
// pointers, so a renamed field fails to compile while a changed key string silently changes the
// JSON.
Json session_sync_result_to_json(const SessionSyncResult& r) {
    using R = SessionSyncResult;
    static const core::codec::RecordCodec<R> codec = [] {
        core::codec::RecordCodec<R> c("SessionUsageImportReport");
        c.required("imported", &R::imported)
            .required("skipped", &R::skipped)
            .required("filesScanned", &R::files_scanned)
            .required("suspectedDuplicates", &R::suspected_duplicates)
            .required("deferredFiles", &R::deferred_files)
            .required("errors", &R::errors);
        return c;
    }();
    return codec.write(r);
}

// The addition is done in 64 bits so that the overflow can be seen before narrowing: 4294967290
// plus 10 gives 4294967300, above the ceiling, and the counter becomes 4294967295.
void bump(std::uint32_t& counter, std::uint64_t by) {
    const std::uint64_t sum = static_cast<std::uint64_t>(counter) + by;
    counter = sum > kCounterMax ? kCounterMax : static_cast<std::uint32_t>(sum);
}

void merge_sync_counts(SessionSyncResult& target, const SessionSyncResult& source) {
    bump(target.imported, source.imported);
    bump(target.skipped, source.skipped);
    bump(target.files_scanned, source.files_scanned);
    bump(target.suspected_duplicates, source.suspected_duplicates);
    bump(target.deferred_files, source.deferred_files);
    target.errors.insert(target.errors.end(), source.errors.begin(), source.errors.end());
}

namespace {

// The order of these columns is the index order of read_session_log_sync_state, 0 for the path up
// to 6 for the parser state. The text ends without a condition, so a caller can append its WHERE
// clause.
constexpr std::string_view kCursorColumns = "SELECT file_path, last_modified, last_line_offset, last_synced_at, "
                                            "last_byte_offset,\n                    last_tail_fingerprint, "
                                            "parser_state\n             FROM session_log_sync";

// One row of kCursorColumns, by position. A row the table's own constraints would not hold (a
// NULL path, a text where a number belongs) fails the read rather than turning into a cursor
// at offset 0.
SqlResult<std::pair<std::string, SyncCursor>> read_session_log_sync_state(const Statement& stmt) {
    auto path = stmt.text(0);
    if (!path) return std::unexpected(path.error());
    auto modified = stmt.integer(1);
    if (!modified) return std::unexpected(modified.error());
    auto line_offset = stmt.integer(2);
    if (!line_offset) return std::unexpected(line_offset.error());
    auto synced_at = stmt.integer(3);
    if (!synced_at) return std::unexpected(synced_at.error());
    // The last three columns may be NULL: save_line_cursor leaves them out and save_byte_cursor
    // fills the byte offset alone. An empty optional keeps "not recorded" apart from an offset of
    // 0.
    auto byte_offset = stmt.optional_integer(4);
    if (!byte_offset) return std::unexpected(byte_offset.error());
    auto fingerprint = stmt.optional_integer(5);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    auto parser_state = stmt.optional_text(6);
    if (!parser_state) return std::unexpected(parser_state.error());
    SyncCursor cursor;
    cursor.last_modified = *modified;
    cursor.last_line_offset = *line_offset;
    cursor.last_synced_at = *synced_at;
    cursor.last_byte_offset = *byte_offset;
    cursor.last_tail_fingerprint = *fingerprint;
    cursor.parser_state = std::move(*parser_state);
    return std::pair{std::move(*path), std::move(cursor)};
}

// Adds the rows `stmt` gives (kCursorColumns) to `cursors`.
Result<void> ledger_read_cursors(Statement& stmt, SyncCursorMap& cursors) {
    // Steps until the statement is done. On a failure the rows read so far stay in `cursors`, so a
    // caller must drop the map along with the error, as the loaders here do.
    for (;;) {
        auto row = stmt.step();
        if (!row) return std::unexpected(db_error("预取同步游标失败: ", row.error()));
        if (!*row) return {};
        auto state = read_session_log_sync_state(stmt);
        if (!state) return std::unexpected(db_error("预取同步游标失败: ", state.error()));
        cursors[std::move(state->first)] = std::move(state->second);
    }
}

} // namespace

// Reads the whole table under one lock, which is held until the map is complete, so the cursors
// belong to one state of the table.
Result<SyncCursorMap> load_sync_cursors(DatabaseHandle& db) {
    // The cursors are no request-log rows: an importer reads them without waiting for an
    // index build behind the run, even when it reads through one later.
    auto lock = TRY(db.lock_unindexed());
    auto stmt = lock->prepare(kCursorColumns);
    if (!stmt) return std::unexpected(db_error("预取同步游标失败: ", stmt.error()));
    SyncCursorMap cursors;
    TRY_VOID(ledger_read_cursors(*stmt, cursors));
    return cursors;
}

// Compiles one statement and runs it once per key. No keys give an empty map, and a key listed
// twice just reads the same row again.
Result<SyncCursorMap> load_sync_cursors(DatabaseHandle& db, const std::vector<std::string>& keys) {
    auto lock = TRY(db.lock_unindexed());
    auto stmt = lock->prepare(std::string(kCursorColumns) + " WHERE file_path = ?1");
    if (!stmt) return std::unexpected(db_error("预取同步游标失败: ", stmt.error()));
    SyncCursorMap cursors;
    for (const std::string& key : keys) {
        // SQLite refuses to bind to a statement that has been stepped and not reset, so this has
        // to come before the bind from the second key on.
        stmt->reset();
        if (auto bound = stmt->bind(1, key); !bound)
            return std::unexpected(db_error("预取同步游标失败: ", bound.error()));
        TRY_VOID(ledger_read_cursors(*stmt, cursors));
    }
    return cursors;
}

// Works on a connection the caller already holds and takes no lock, which lets it run in the
// middle of a write transaction.
Result<std::optional<SyncCursor>> load_sync_cursor(Connection& conn, std::string_view key) {
    auto stmt = conn.prepare_cached(std::string(kCursorColumns) + " WHERE file_path = ?1");
    if (!stmt) return std::unexpected(db_error("预取同步游标失败: ", stmt.error()));
    if (auto bound = stmt->bind(1, key); !bound) return std::unexpected(db_error("预取同步游标失败: ", bound.error()));
    SyncCursorMap found;
    auto read = ledger_read_cursors(*stmt, found);
    // The cached statement outlives this call, so it is reset before the result is checked.
    // Otherwise a failed read would leave it active on the connection.
    stmt->reset();
    if (!read) return std::unexpected(read.error());
    if (found.empty()) return std::optional<SyncCursor>();
    return std::optional<SyncCursor>(std::move(found.begin()->second));
}

// Takes the connection, so the cursor can be saved in the transaction that holds the rows it
// accounts for. The sync time is the current clock, not a value of the caller.
Result<void> save_line_cursor(Connection& conn, std::string_view key, std::int64_t last_modified,
                              std::int64_t last_line_offset) {
    return ledger_write(conn,
                        "INSERT OR REPLACE INTO session_log_sync (file_path, last_modified, last_line_offset, "
                        "last_synced_at)\n         VALUES (?1, ?2, ?3, ?4)",
                        key, last_modified, last_line_offset, ledger_now_secs());
}

// For a caller that holds no connection: the lock is taken for this one write and released on
// return.
Result<void> save_line_cursor_locked(DatabaseHandle& db, std::string_view key, std::int64_t last_modified,
                                     std::int64_t last_line_offset) {
    auto lock = TRY(db.lock());
    return save_line_cursor(lock.conn(), key, last_modified, last_line_offset);
}

// A plain INSERT, unlike the cursor saves, so a key that exists is a constraint error. The raw
// SQLite error is returned unworded, which leaves it to the caller to treat that case apart.
SqlResult<void> insert_stamp_cursor(Connection& conn, std::string_view key, std::int64_t stamp) {
    auto inserted = conn.execute("INSERT INTO session_log_sync (file_path, last_modified, last_line_offset, "
                                 "last_synced_at) VALUES (?1, 0, 0, ?2)",
                                 key, stamp);
    if (!inserted) return std::unexpected(inserted.error());
    return {};
}

// Stores a position in bytes and sets the line offset to 0. The replaced row loses its fingerprint
// and parser state, since the statement does not name them.
Result<void> save_byte_cursor(DatabaseHandle& db, std::string_view key, std::int64_t last_modified,
                              std::int64_t byte_offset) {
    auto lock = TRY(db.lock());
    return ledger_write(lock.conn(),
                        "INSERT OR REPLACE INTO session_log_sync\n"
                        "         (file_path, last_modified, last_line_offset, last_synced_at, last_byte_offset)\n"
                        "         VALUES (?1, ?2, 0, ?3, ?4)",
                        key, last_modified, ledger_now_secs(), byte_offset);
}

// Looks for tables alone, so a view or index of that name reads as false. The name is bound as a
// value and compared with case: "Logs" does not find "logs".
Result<bool> sqlite_table_exists(Connection& conn, std::string_view table) {
    auto stmt = conn.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)");
    const auto fail = [&](const SqlError& e) {
        return std::unexpected(AppError::database("查询表 " + std::string(table) + " 失败: " + e.message));
    };
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(1, table); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    return *row && stmt->integer_or_zero(0) != 0;
}

std::optional<std::int64_t> parse_rfc3339_millis(std::string_view text) {
    return core::text::parse_rfc3339_millis_since_epoch(text);
}

// Files compare by this number, so the conversion must not wrap. Signed 64-bit nanoseconds end
// about 292 years after 1970, in the year 2262, while the file clock can hold later times.
std::int64_t modified_nanos(const std::filesystem::file_time_type& time) {
    const auto sys = std::chrono::file_clock::to_sys(time);
    const auto since = sys.time_since_epoch();
    if (since.count() < 0) return 0;
    using Nanos = std::chrono::duration<long double, std::nano>;
    const long double ns = std::chrono::duration_cast<Nanos>(since).count();
    // The range is tested in floating point because the integer cast would already have
    // overflowed. Where long double is no wider than double, the limit rounds up to 2^63, and `>=`
    // still catches it.
    if (ns >= static_cast<long double>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
}

// With an offset of 10000 it seeks to 5904 and reads 4096 bytes, ending at 10000; with 100 it
// seeks to 0 and reads 100. Offset 0 gives an empty string, and a negative offset fails at the
// seek.
Result<std::string> read_cursor_tail(std::ifstream& file, std::int64_t offset) {
    const std::int64_t n = std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(kTailWindowBytes));
    // A stream that was read to its end carries a fail state, and seekg does nothing while that is
    // set.
    file.clear();
    file.seekg(offset - n);
    if (!file) return std::unexpected(AppError::config("无法定位文件偏移: seek failed"));
    if (offset <= 0) return std::string();
    std::string bytes(static_cast<std::size_t>(n), '\0');
    file.read(bytes.data(), n);
    // Fewer bytes than asked for means the file now ends before the cursor. The state is cleared
    // so that the caller can still use the stream after the error.
    if (file.gcount() != n) {
        file.clear();
        return std::unexpected(AppError::config("无法读取游标边界尾部: unexpected end of file"));
    }
    return bytes;
}

// A line as long as the window replaces it whole; a shorter one is appended and the front trimmed.
// A window of 4000 bytes and a line of 200 make 4200, so 104 bytes go. To match read_cursor_tail,
// the lines must be passed with their line ends.
void push_tail_window(std::string& window, std::string_view line) {
    if (line.size() >= kTailWindowBytes) {
        window.assign(line.substr(line.size() - kTailWindowBytes));
        return;
    }
    window.append(line);
    if (window.size() > kTailWindowBytes) window.erase(0, window.size() - kTailWindowBytes);
}

// The tag is hashed ahead of the bytes, so changing it makes the stored fingerprints stop
// matching.
std::uint32_t tail_fingerprint(std::string_view bytes) {
    static constexpr std::string_view kTag = "claude-session-tail-v1";
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx) {
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        EVP_DigestUpdate(ctx, kTag.data(), kTag.size());
        EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
        EVP_DigestFinal_ex(ctx, digest, &length);
        EVP_MD_CTX_free(ctx);
    }
    // Each byte is widened to unsigned before the shift, since a first byte of 0x80 or more would
    // otherwise reach the sign bit of an int. Digest bytes 12 34 56 78 give 0x12345678.
    return (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) | (std::uint32_t{digest[2]} << 8) |
           std::uint32_t{digest[3]};
}

} // namespace quvix::database
