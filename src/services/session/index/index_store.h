#pragma once
// The session index: a private SQLite database (`session-index.db` in the data directory)
// holding, per indexed session source, a change detector and the searchable text of its
// messages in an FTS5 table with the trigram tokenizer. It is a disposable cache: when the
// file cannot be opened it is deleted and created afresh.
//
// One connection serves the whole process, and only under one mutex: every index operation
// (search, per-source write, prune, maintenance, clearing) runs through with_session_index,
// so no two of them ever overlap.
//
// Row identity: a message row's rowid is source id * 2^24 + message index, so the rows of a
// source fill one rowid range and go with one range delete.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "database/sqlite.h"

namespace quvix::services::session::index {

inline constexpr const char* kSessionIndexFileName = "session-index.db";
inline constexpr int kSessionIndexVersion = 2;
inline constexpr std::int64_t kRowsPerSource = 16'777'216; // 2^24
inline constexpr std::uint64_t kMessageIndexMask = 0xFFFFFF;
// The page size of a new index file.
inline constexpr std::int64_t kIndexPageSize = 16384;
// The compacted copy of the index while it is written, beside the index ("<file>-compact").
inline constexpr const char* kCompactedCopySuffix = "-compact";
inline constexpr const char* kSearchLogTarget = "quvix_lib::session_manager::search";

// The byte-substring SQL function every index connection carries (the short-query scan).
inline constexpr const char* kContainsFunction = "quvix_contains";

// The errors a guarded access gives instead of running its operation.
inline constexpr const char* kSearchDisabledText = "Session content search is disabled";

// An index failure as the callers log it: a plain text.
template <class T> using IndexResult = std::expected<T, std::string>;

// The change detector stored per source. For files: modification time in nanoseconds since
// 1970 (absent when unknown) and size; for sessions inside a client database: the two
// halves of a content digest (modified_ns then always negative).
struct IndexFingerprint {
    std::optional<std::int64_t> modified_ns;
    std::int64_t len = 0;
    bool operator==(const IndexFingerprint&) const = default;
};

// One message prepared for writing: its position in the source's full message list (below
// 2^24), its searchable text and, when a reader thread already made it, its lower-cased form
// (empty: the write lower-cases the text itself).
struct IndexedMessageText {
    std::uint64_t message_index = 0;
    std::string text;
    std::string normalized = {};
};

// A source: (provider id, source path) exactly as the session list gives them.
using IndexSourceKey = std::pair<std::string, std::string>;

// <data directory>/session-index.db
std::filesystem::path session_index_path();

// Opens (creating when missing) and configures the index: WAL, synchronous NORMAL, both
// tables dropped when the schema version is not 2, the schema, version 2.
database::SqlResult<database::Connection> open_session_index(const std::filesystem::path& path);

// Removes the database file, then its "-wal" and "-shm" companions. "Not found" is no error;
// the first other error is the result, the remaining files are still attempted.
IndexResult<void> delete_session_index_files(const std::filesystem::path& path);

// The guarded access: locks the process-wide connection slot, refuses while the setting
// `sessionContentSearchEnabled` is off, opens (or recreates) the index when the slot is
// empty, and runs `operation` on the connection. A SQLite error of the operation becomes
// "Session index error: <message>".
IndexResult<void>
with_session_index_raw(const std::function<database::SqlResult<void>(database::Connection&)>& operation);

template <class T>
IndexResult<T> with_session_index(const std::function<database::SqlResult<T>(database::Connection&)>& operation) {
    std::optional<T> value;
    auto ran = with_session_index_raw([&](database::Connection& db) -> database::SqlResult<void> {
        auto r = operation(db);
        if (!r) return std::unexpected(std::move(r).error());
        value = std::move(*r);
        return {};
    });
    if (!ran) return std::unexpected(std::move(ran).error());
    return std::move(*value);
}

// Closes the connection and empties the slot (waiting for a running operation), deletes the
// index files, and runs `while_locked` before the slot is released. Does not look at the
// setting.
IndexResult<void> close_and_delete_session_index(const std::function<void()>& while_locked = {});

// Replaces everything indexed for one source in one transaction: either all new rows and
// the fingerprint are stored or none. The source keeps its id when it was indexed before.
database::SqlResult<void> upsert_indexed_source(database::Connection& db, const std::string& provider_id,
                                                const std::string& source_path, const IndexFingerprint& fingerprint,
                                                const std::vector<IndexedMessageText>& messages);

// Removes the message rows of one source (one rowid range delete).
database::SqlResult<void> delete_source_rows(database::Connection& db, std::int64_t source_id);

// Guarded operations.
IndexResult<void> remove_indexed_source(const std::string& provider_id, const std::string& source_path);
// Removes the indexed sources of providers whose listing was complete that are no longer
// listed; sources of other providers stay.
IndexResult<void> prune_indexed_sources(const std::set<std::string>& complete_providers,
                                        const std::set<IndexSourceKey>& current_sources);
IndexResult<std::optional<IndexFingerprint>> read_indexed_fingerprint(const std::string& provider_id,
                                                                      const std::string& source_path);
IndexResult<bool> is_session_index_empty();
IndexResult<void> checkpoint_session_index();
// How FTS5 merges its segments while sources are written: steady (after each write, as
// FTS5 does by default) or, while an empty index is first filled, not until the end.
enum class IndexMerging { Steady, FirstFill };
IndexResult<void> set_index_merging(IndexMerging merging);
database::SqlResult<void> set_index_merging_on(database::Connection& db, IndexMerging merging);
// How many pages the write-ahead log may hold before a commit copies it back into the file:
// SQLite's default outside a build; far more while a build writes source after source, since
// each copy ends with two syncs and rewrites pages the next sources change again. A build
// still ends with its own truncating checkpoint.
inline constexpr int kWalCheckpointPages = 1000;
inline constexpr std::int64_t kBuildWalCheckpointBytes = std::int64_t{128} << 20; // in pages of the file's size
// A first fill copies nothing back while it writes: its compaction makes a new file from the
// live pages of the file and its log together, so what a copy put into the old file would be
// written only to be thrown away (at a gigabyte of logs, a third of the fill's time). The
// bound only keeps the log of a far larger first fill from taking the disk.
inline constexpr std::int64_t kFirstFillWalCheckpointBytes = std::int64_t{4} << 30;
// Single writes (outside a build), a build, an empty index's first fill.
enum class IndexLogPacing { Single, Build, FirstFill };
IndexResult<void> set_index_build_pacing(IndexLogPacing pacing);
IndexResult<void> compact_session_index();
// The closing of a first fill in steps that leave the index to searches between them:
// one guarded step of FTS5's full merge, of at most `pages` leaf pages written; false once
// there was nothing left to merge.
IndexResult<bool> merge_index_segments_step(int pages);
inline constexpr int kMergeStepPages = 2000;
// The index rewritten without free pages (as compact_session_index does after its merge),
// its copy written over a connection of its own while searches go on; the copy takes the
// index's place only when nothing was committed to the index meanwhile, else it is dropped
// and the index only checkpointed. `after_copy` runs between the copy and the swap.
IndexResult<void> compact_session_index_aside(const std::function<void()>& after_copy = {});

// The checkpoint on an open connection (it runs inside a guarded access).
database::SqlResult<void> checkpoint_session_index_on(database::Connection& db);

} // namespace quvix::services::session::index
