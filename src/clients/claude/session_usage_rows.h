#pragma once
// The request log's rows of read Claude Code responses: a chunk's rows written in the order
// of their request ids, 32 to a statement, or a file's rows one by one under a savepoint of
// its own; a response already recorded is kept, completed or replaced as its own values say,
// and one the proxy logged itself is not counted twice. Part of the Claude usage import
// (session_usage.cpp), for its own files alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clients/claude/session_usage_read.h"
#include "core/result.h"
#include "database/request_cost.h"
#include "database/sqlite.h"

namespace quvix::clients::claude::session_usage_detail {

// A chunk's reads in list order, each there once its read has run.
using ClaudeFileReads = std::vector<std::optional<Result<FileRead>>>;

// The statements every response runs, prepared once while the connection is held.
struct ClaudeRowStatements {
    explicit ClaudeRowStatements(database::Connection& conn) : checks(conn) {}
    database::UsageDuplicateChecks checks;
    std::optional<database::Statement> existing, insert, insert_batch, last_rowid, rowid_of;
    void reset() {
        for (auto* slot : {&existing, &insert, &insert_batch, &last_rowid, &rowid_of})
            if (*slot) (*slot)->reset();
    }
};

// A chunk's response to write, in the order of the request ids.
struct ChunkRow {
    std::string_view request_id;
    const std::string* id;
    const ClaudeResponseUsage* usage;
    std::size_t file;
    // The id's first 24 bytes as three big-endian words, zero past its end: where they differ
    // they order the rows as the ids' texts do, without reaching for the texts.
    std::array<std::uint64_t, 3> order{};
};

// Writes one file's rows and cursor inside the caller's transaction. With `savepoint`, under
// a savepoint of its own so that a failing file leaves the others of the transaction alone;
// without, a failure leaves the file's rows in the transaction and the caller must roll the
// whole transaction back. `read` is left as it was, so a file can be written again.
Result<FileOutcome> claude_usage_write_file(database::Connection& conn, ClaudeRowStatements& checks,
                                            const FileRead& read, const SyncCursor* cursor, PriceCache& prices,
                                            bool savepoint);

// The rows of a chunk's files to write, in the order of their request ids: consecutive
// inserts then meet the same pages of the id index, where file by file they land all over it.
// The order keeps the files' order among the rows of one id, so each id meets its rows as the
// file-by-file writing would. `rows` keeps its room from chunk to chunk.
void claude_usage_chunk_rows(const ClaudeFileReads& reads, std::vector<ChunkRow>& rows);

// Writes `rows` in their order, as a file's writing writes them one by one, counting each
// into the outcome of its file. A row that fails is passed over; an error comes back when a
// failure needs more than that, and the rows already inserted may be left in the
// transaction: the caller rolls the chunk back.
Result<void> claude_usage_write_rows(database::Connection& conn, ClaudeRowStatements& statements,
                                     std::span<const ChunkRow> rows, PriceCache& prices,
                                     std::vector<Result<FileOutcome>>& outcomes);

// The cursor of a file whose rows are written: where its reading stopped, with the time of the
// file, or the cursor's own time after a read error (so that the rest is read again). A file
// changed from outside has its cursor at its end.
Result<void> claude_usage_save_cursor(database::Connection& conn, const FileRead& read, const SyncCursor* cursor);

} // namespace quvix::clients::claude::session_usage_detail
