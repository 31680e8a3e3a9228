#include "services/session/index/index_store.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <variant>

#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include "config/paths.h"
#include "core/error.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "database/database.h"
#include "platform/fs.h"
#include "services/session/index/message_tails.h"
#include "settings/store.h"

namespace quvix::services::session::index {

using database::Connection;
using database::SqlError;
using database::SqlResult;

namespace {

// The process-wide connection slot: empty at start, filled by the first guarded access,
// emptied only when the index is cleared.
struct IndexConnectionSlot {
    std::mutex mutex;
    std::optional<Connection> connection;
    std::filesystem::path path; // the file `connection` has open
    // Counts the connections the slot has held: a copy made beside the index may take the
    // index's place only while the connection it was copied under is still the one open.
    std::uint64_t generation = 0;
};

IndexConnectionSlot& session_index_connection() {
    static IndexConnectionSlot slot;
    return slot;
}

// Held while a compacted copy is written beside the index (without the slot): the clearing
// waits for it, as it waits for any index operation, rather than deleting files another
// connection has open. Taken before the slot mutex, never while holding it.
std::mutex& index_copy_mutex() {
    static std::mutex mutex;
    return mutex;
}

bool index_search_enabled() {
    return settings::with_settings([](const settings::AppSettings& s) { return s.session_content_search_enabled; });
}

constexpr const char* kSelectSourceId = "SELECT id FROM indexed_sources WHERE provider_id = ?1 AND source_path = ?2";

SqlResult<std::optional<std::int64_t>> find_source_id(Connection& db, const std::string& provider_id,
                                                      const std::string& source_path) {
    auto stmt = db.prepare(kSelectSourceId);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(provider_id, source_path); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::int64_t>{};
    auto id = stmt->integer(0);
    if (!id) return std::unexpected(id.error());
    return std::optional<std::int64_t>(*id);
}

// Runs `body` inside BEGIN DEFERRED ... COMMIT; any error rolls the transaction back.
SqlResult<void> in_index_transaction(Connection& db, const std::function<SqlResult<void>()>& body) {
    database::Transaction tx(db);
    if (auto b = tx.begin_sql(); !b) return b;
    auto r = body();
    if (r) r = tx.commit_sql();
    return r;
}

SqlResult<void> remove_source_in_transaction(Connection& db, const std::string& provider_id,
                                             const std::string& source_path) {
    return in_index_transaction(db, [&]() -> SqlResult<void> {
        auto id = find_source_id(db, provider_id, source_path);
        if (!id) return std::unexpected(id.error());
        if (!*id) return {};
        if (auto d = delete_source_rows(db, **id); !d) return d;
        auto gone = db.execute("DELETE FROM indexed_sources WHERE id = ?1", **id);
        if (!gone) return std::unexpected(gone.error());
        return {};
    });
}

SqlResult<std::int64_t> page_size_of(Connection& db) {
    auto page = db.prepare("PRAGMA page_size");
    if (!page) return std::unexpected(page.error());
    auto row = page->step();
    if (!row) return std::unexpected(row.error());
    return *row ? page->integer_or_zero(0) : 0;
}

SqlError io_failure(const std::filesystem::path& file, const std::string& what) {
    return SqlError{SQLITE_IOERR, fmt::format("{}: {}", core::text::path_to_text(file), what)};
}

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path out = path;
    out += suffix;
    return out;
}

// A compacted copy that a process ending mid-compaction left beside the index.
void remove_compaction_leftover(const std::filesystem::path& index) {
    const auto fresh = with_suffix(index, kCompactedCopySuffix);
    for (const auto& file : {fresh, with_suffix(fresh, "-journal")}) (void)platform::remove_file(file);
}

// Puts the compacted copy `fresh` (complete and synced) in the index's place: the slot's
// connection is closed without copying its log back, the log goes, the copy is renamed in and
// opened.
SqlResult<void> swap_in_compacted(IndexConnectionSlot& slot, const std::filesystem::path& fresh) {
    const std::filesystem::path index = slot.path;
    // The log is about to be dropped: closing must not copy it back first.
    auto closed = slot.connection->close_without_checkpoint();
    slot.connection.reset();
    if (!closed) {
        remove_compaction_leftover(index);
        return std::unexpected(closed.error());
    }
    // The log goes before the new file comes in: a log left beside the new file would be
    // replayed into it. Without its log the old file is its last checkpoint, still valid.
    for (const char* suffix : {"-wal", "-shm"}) {
        const auto file = with_suffix(index, suffix);
        if (auto removed = platform::remove_file(file); !removed) {
            remove_compaction_leftover(index);
            return std::unexpected(io_failure(file, removed.error().display()));
        }
    }
    if (auto replaced = platform::replace_file(fresh, index); !replaced) {
        remove_compaction_leftover(index);
        return std::unexpected(io_failure(index, replaced.error().display()));
    }
    (void)platform::sync_dir(index.parent_path()); // the rename is durable at the next sync anyway
    ++slot.generation;
    auto reopened = open_session_index(index);
    if (!reopened) return std::unexpected(reopened.error());
    slot.connection = std::move(*reopened);
    return {};
}

// Writes the live pages of the index (its file and its log together) once into `fresh` over
// `db` and syncs the copy, whole. VACUUM INTO writes with the connection's sync rule, and
// under it every spill of its page cache and its commit wait for the disk (five flushes of
// the device per copy were measured); the copy is nobody's file until it is renamed in, so
// it is written without them. The index itself is only read.
SqlResult<void> write_compacted_copy(Connection& db, const std::filesystem::path& index,
                                     const std::filesystem::path& fresh) {
    if (auto r = db.exec("PRAGMA synchronous = OFF"); !r) return r;
    auto vacuumed = db.execute("VACUUM INTO ?1", core::text::path_to_text(fresh));
    if (auto r = db.exec("PRAGMA synchronous = NORMAL"); !r && vacuumed) vacuumed = std::unexpected(r.error());
    if (vacuumed) {
        if (auto synced = platform::sync_file(fresh); !synced)
            vacuumed = std::unexpected(io_failure(fresh, synced.error().display()));
    }
    if (!vacuumed) {
        remove_compaction_leftover(index);
        return std::unexpected(vacuumed.error());
    }
    return {};
}

// Rewrites the index without free pages, as VACUUM does, but in one copy: VACUUM writes
// the live pages to a temporary file, then all of them again into the write-ahead log, then
// a checkpoint copies them a third time into the file. Here they go once into a new file
// beside the index, which then takes the index's place; the log, with the merge just done
// in it, is dropped instead of copied back. At every moment the files on disk hold a valid
// index: the old file with its log, the old file alone (its state at its last checkpoint,
// which after a first fill is the empty index: the next build fills it again), or the new
// file.
SqlResult<void> rewrite_compacted(IndexConnectionSlot& slot) {
    const std::filesystem::path index = slot.path;
    const auto fresh = with_suffix(index, kCompactedCopySuffix);
    remove_compaction_leftover(index);
    if (auto copied = write_compacted_copy(*slot.connection, index, fresh); !copied) return copied;
    return swap_in_compacted(slot, fresh);
}

SqlResult<std::int64_t> data_version_of(Connection& db) {
    auto stmt = db.prepare("PRAGMA data_version");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return *row ? stmt->integer_or_zero(0) : 0;
}

} // namespace

std::filesystem::path session_index_path() { return config::resolve_app_config_dir() / kSessionIndexFileName; }

SqlResult<Connection> open_session_index(const std::filesystem::path& path) {
    auto db = Connection::open(path, database::OpenMode::ReadWriteCreate);
    if (!db) return db;
    // Pages four times SQLite's default: FTS5 merges its segments page by page, and the
    // merge a first fill ends with (and the VACUUM after it) takes half the time or less.
    // FTS5's leaves keep their own size, a few to a page: a search seeks through a leaf
    // from its start, so larger leaves would slow every phrase lookup. Only a file without
    // pages yet takes the size; an older file keeps its own.
    if (auto r = db->exec(fmt::format("PRAGMA page_size = {}", kIndexPageSize)); !r) return std::unexpected(r.error());
    // journal_mode answers with a row; exec steps over it.
    if (auto r = db->exec("PRAGMA journal_mode = WAL"); !r) return std::unexpected(r.error());
    if (auto r = db->exec("PRAGMA synchronous = NORMAL"); !r) return std::unexpected(r.error());
    // FTS5 merges read back the segments it has just written; with SQLite's 2 MB default
    // most of those reads go to the file.
    if (auto r = db->exec("PRAGMA cache_size = -65536"); !r) return std::unexpected(r.error());
    // Not memory-mapped: a read error or a truncation of a mapped file ends the process with a
    // signal instead of failing the query, and this file lives beside the user's own data.
    auto version = db->prepare("PRAGMA user_version");
    if (!version) return std::unexpected(version.error());
    auto row = version->step();
    if (!row) return std::unexpected(row.error());
    std::int64_t current = *row ? version->integer_or_zero(0) : 0;
    version = database::Statement();
    if (current != kSessionIndexVersion) {
        // No migration ladder: the index is a cache, so a file of another version starts empty.
        if (auto r = db->exec("DROP TABLE IF EXISTS message_text;\nDROP TABLE IF EXISTS indexed_sources;"); !r)
            return std::unexpected(r.error());
        if (auto r = db->exec("DROP TABLE IF EXISTS message_tails;"); !r) return std::unexpected(r.error());
    }
    auto schema = db->exec("CREATE TABLE IF NOT EXISTS indexed_sources (\n"
                           "    id INTEGER PRIMARY KEY,\n"
                           "    provider_id TEXT NOT NULL,\n"
                           "    source_path TEXT NOT NULL,\n"
                           "    modified_ns INTEGER,\n"
                           "    len INTEGER NOT NULL,\n"
                           "    UNIQUE(provider_id, source_path)\n"
                           ");\n"
                           "CREATE VIRTUAL TABLE IF NOT EXISTS message_text "
                           "USING fts5(text UNINDEXED, normalized, tokenize = 'trigram case_sensitive 1');");
    if (!schema) return std::unexpected(schema.error());
    if (auto r = create_message_tails_schema(*db); !r) return std::unexpected(r.error());
    if (auto r = db->exec("PRAGMA user_version = 2"); !r) return std::unexpected(r.error());
    // A process that ended during a first fill left the fill's merge settings behind.
    if (auto r = set_index_merging_on(*db, IndexMerging::Steady); !r) return std::unexpected(r.error());
    if (auto r = db->define_contains_function(kContainsFunction); !r) return std::unexpected(r.error());
    return db;
}

IndexResult<void> delete_session_index_files(const std::filesystem::path& path) {
    std::optional<std::string> first_error;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::path file = path;
        file += suffix;
        // Files only: a folder under one of these names is not the index's, and stays.
        auto removed = platform::remove_file(file);
        if (removed || first_error) continue;
        // The system's own text, as every I/O failure of the index reads; the other files are
        // still tried.
        const auto* io = std::get_if<IoError>(&removed.error().cause());
        first_error = io ? io->text() : removed.error().display();
    }
    if (first_error) return std::unexpected(*first_error);
    return {};
}

namespace {

// The guarded access over the slot itself, for the one operation that replaces the
// connection (the compaction); it leaves the slot empty when it could not reopen.
IndexResult<void> with_index_slot(const std::function<SqlResult<void>(IndexConnectionSlot&)>& operation) {
    auto& slot = session_index_connection();
    std::lock_guard lock(slot.mutex);
    if (!index_search_enabled()) return std::unexpected(std::string(kSearchDisabledText));
    if (!slot.connection) {
        auto path = session_index_path();
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec); // a failure shows in the open
        auto opened = open_session_index(path);
        if (!opened) {
            std::string failure = "Failed to open session index: " + opened.error().message;
            core::log::log_target(kSearchLogTarget)->warn("会话正文索引无法打开，重建: {}", failure);
            // A damaged or foreign file: the index is a cache, so start over once.
            if (auto removed = delete_session_index_files(path); !removed) return std::unexpected(removed.error());
            opened = open_session_index(path);
            if (!opened) return std::unexpected("Failed to open session index: " + opened.error().message);
        }
        slot.connection = std::move(*opened);
        slot.path = path;
        ++slot.generation;
        remove_compaction_leftover(path);
    }
    auto ran = operation(slot);
    if (!ran) return std::unexpected("Session index error: " + ran.error().message);
    return {};
}

} // namespace

IndexResult<void> with_session_index_raw(const std::function<SqlResult<void>(Connection&)>& operation) {
    return with_index_slot([&](IndexConnectionSlot& slot) { return operation(*slot.connection); });
}

IndexResult<void> close_and_delete_session_index(const std::function<void()>& while_locked) {
    std::lock_guard copying(index_copy_mutex());
    auto& slot = session_index_connection();
    std::lock_guard lock(slot.mutex);
    if (slot.connection) {
        (void)slot.connection->close();
        slot.connection.reset();
    }
    ++slot.generation;
    auto removed = delete_session_index_files(session_index_path());
    if (while_locked) while_locked();
    return removed;
}

SqlResult<void> delete_source_rows(Connection& db, std::int64_t source_id) {
    std::int64_t first = source_id * kRowsPerSource;
    auto r = db.execute("DELETE FROM message_text WHERE rowid >= ?1 AND rowid < ?2", first, first + kRowsPerSource);
    if (!r) return std::unexpected(r.error());
    return {};
}

SqlResult<void> upsert_indexed_source(Connection& db, const std::string& provider_id, const std::string& source_path,
                                      const IndexFingerprint& fingerprint,
                                      const std::vector<IndexedMessageText>& messages) {
    return in_index_transaction(db, [&]() -> SqlResult<void> {
        auto existing = find_source_id(db, provider_id, source_path);
        if (!existing) return std::unexpected(existing.error());
        std::int64_t source_id = 0;
        if (!*existing) {
            auto inserted = db.execute("INSERT INTO indexed_sources (provider_id, source_path, modified_ns, len)\n"
                                       "VALUES (?1, ?2, ?3, ?4)",
                                       provider_id, source_path, fingerprint.modified_ns, fingerprint.len);
            if (!inserted) return std::unexpected(inserted.error());
            source_id = db.last_insert_rowid();
        } else {
            source_id = **existing;
            if (auto d = delete_source_rows(db, source_id); !d) return d;
            auto updated = db.execute("UPDATE indexed_sources SET modified_ns = ?1, len = ?2 WHERE id = ?3",
                                      fingerprint.modified_ns, fingerprint.len, source_id);
            if (!updated) return std::unexpected(updated.error());
        }
        auto insert = db.prepare("INSERT INTO message_text (rowid, text, normalized) VALUES (?1, ?2, ?3)");
        if (!insert) return std::unexpected(insert.error());
        MessageTails tails;
        for (const auto& message : messages) {
            insert->reset();
            auto rowid =
                source_id * kRowsPerSource + static_cast<std::int64_t>(message.message_index & kMessageIndexMask);
            std::string lowered;
            const std::string& normalized =
                message.normalized.empty() ? (lowered = core::text::to_lower(message.text)) : message.normalized;
            tails.add(message.message_index, normalized);
            if (auto b = insert->bind_all(rowid, message.text, normalized); !b) return std::unexpected(b.error());
            if (auto r = insert->run(); !r) return r;
        }
        return store_message_tails(db, source_id, tails);
    });
}

IndexResult<void> remove_indexed_source(const std::string& provider_id, const std::string& source_path) {
    return with_session_index_raw(
        [&](Connection& db) { return remove_source_in_transaction(db, provider_id, source_path); });
}

IndexResult<void> prune_indexed_sources(const std::set<std::string>& complete_providers,
                                        const std::set<IndexSourceKey>& current_sources) {
    return with_session_index_raw([&](Connection& db) -> SqlResult<void> {
        std::vector<IndexSourceKey> gone;
        {
            auto stmt = db.prepare("SELECT provider_id, source_path FROM indexed_sources");
            if (!stmt) return std::unexpected(stmt.error());
            while (true) {
                auto row = stmt->step();
                if (!row) return std::unexpected(row.error());
                if (!*row) break;
                auto provider = stmt->text(0);
                auto path = stmt->text(1);
                if (!provider || !path) continue; // an unreadable row stays
                // Only a complete listing proves that a session is gone.
                if (!complete_providers.contains(*provider)) continue;
                IndexSourceKey key{*provider, *path};
                if (!current_sources.contains(key)) gone.push_back(std::move(key));
            }
        }
        for (const auto& [provider, path] : gone)
            if (auto r = remove_source_in_transaction(db, provider, path); !r) return r;
        return {};
    });
}

IndexResult<std::optional<IndexFingerprint>> read_indexed_fingerprint(const std::string& provider_id,
                                                                      const std::string& source_path) {
    return with_session_index<std::optional<IndexFingerprint>>(
        [&](Connection& db) -> SqlResult<std::optional<IndexFingerprint>> {
            auto stmt = db.prepare("SELECT modified_ns, len FROM indexed_sources\n"
                                   "WHERE provider_id = ?1 AND source_path = ?2");
            if (!stmt) return std::unexpected(stmt.error());
            if (auto b = stmt->bind_all(provider_id, source_path); !b) return std::unexpected(b.error());
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return std::optional<IndexFingerprint>{};
            auto modified = stmt->optional_integer(0);
            if (!modified) return std::unexpected(modified.error());
            auto len = stmt->integer(1);
            if (!len) return std::unexpected(len.error());
            return std::optional<IndexFingerprint>(IndexFingerprint{*modified, *len});
        });
}

IndexResult<bool> is_session_index_empty() {
    return with_session_index<bool>([](Connection& db) -> SqlResult<bool> {
        auto stmt = db.prepare("SELECT NOT EXISTS(SELECT 1 FROM indexed_sources)");
        if (!stmt) return std::unexpected(stmt.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        return *row && stmt->integer_or_zero(0) != 0;
    });
}

SqlResult<void> set_index_merging_on(Connection& db, IndexMerging merging) {
    // Steady: FTS5's own defaults (merge 4 segments of a level after each write, force a
    // merge at 16). First fill: no merging while the sources go in; the compaction that ends
    // a first fill merges everything once, where merging as it goes rewrites each posting
    // once per level. The crisis bound keeps a fill that ends early below FTS5's limit on
    // the number of segments.
    const bool fill = merging == IndexMerging::FirstFill;
    if (auto r = db.execute("INSERT INTO message_text (message_text, rank) VALUES ('automerge', ?1)", fill ? 0 : 4); !r)
        return std::unexpected(r.error());
    if (auto r =
            db.execute("INSERT INTO message_text (message_text, rank) VALUES ('crisismerge', ?1)", fill ? 1000 : 16);
        !r)
        return std::unexpected(r.error());
    return {};
}

IndexResult<void> set_index_merging(IndexMerging merging) {
    return with_session_index_raw([merging](Connection& db) { return set_index_merging_on(db, merging); });
}

IndexResult<void> set_index_build_pacing(IndexLogPacing pacing) {
    return with_session_index_raw([pacing](Connection& db) -> SqlResult<void> {
        std::int64_t pages = kWalCheckpointPages;
        if (pacing != IndexLogPacing::Single) {
            auto page_size = page_size_of(db);
            if (!page_size) return std::unexpected(page_size.error());
            const std::int64_t bytes =
                pacing == IndexLogPacing::FirstFill ? kFirstFillWalCheckpointBytes : kBuildWalCheckpointBytes;
            pages = bytes / std::max<std::int64_t>(*page_size, 512);
        }
        return db.exec(fmt::format("PRAGMA wal_autocheckpoint = {}", pages));
    });
}

SqlResult<void> checkpoint_session_index_on(Connection& db) {
    auto stmt = db.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!stmt) return std::unexpected(stmt.error());
    return stmt->run();
}

IndexResult<void> checkpoint_session_index() { return with_session_index_raw(checkpoint_session_index_on); }

IndexResult<void> compact_session_index() {
    return with_index_slot([](IndexConnectionSlot& slot) -> SqlResult<void> {
        Connection& db = *slot.connection;
        // FTS5 merges all its segments into one, then the file is rewritten without free pages.
        // The merge's pages are not copied back into the file: the rewrite below copies what
        // is live once, into a new file.
        if (auto r = db.exec("PRAGMA wal_autocheckpoint = 0"); !r) return r;
        auto merged = db.exec("INSERT INTO message_text (message_text) VALUES ('optimize')");
        if (!merged) {
            (void)db.exec(fmt::format("PRAGMA wal_autocheckpoint = {}", kWalCheckpointPages));
            return merged;
        }
        if (auto r = rewrite_compacted(slot); !r) {
            if (slot.connection)
                (void)slot.connection->exec(fmt::format("PRAGMA wal_autocheckpoint = {}", kWalCheckpointPages));
            return r;
        }
        return checkpoint_session_index_on(*slot.connection);
    });
}

IndexResult<bool> merge_index_segments_step(int pages) {
    return with_session_index<bool>([pages](Connection& db) -> SqlResult<bool> {
        // A negative page count asks FTS5 for its full merge (all segments into one), carried
        // on from where the previous step left it; a step that merged nothing changes at most
        // the one row of the command itself.
        const auto before = sqlite3_total_changes64(db.raw());
        if (auto r =
                db.execute("INSERT INTO message_text (message_text, rank) VALUES ('merge', ?1)", -std::max(pages, 1));
            !r)
            return std::unexpected(r.error());
        return sqlite3_total_changes64(db.raw()) - before >= 2;
    });
}

IndexResult<void> compact_session_index_aside(const std::function<void()>& after_copy) {
    std::unique_lock copying(index_copy_mutex());
    std::filesystem::path index;
    std::uint64_t generation = 0;
    if (auto located = with_index_slot([&](IndexConnectionSlot& slot) -> SqlResult<void> {
            index = slot.path;
            generation = slot.generation;
            return {};
        });
        !located)
        return located;
    const auto fresh = with_suffix(index, kCompactedCopySuffix);
    remove_compaction_leftover(index);

    // The copy is made over a connection of its own, outside the slot: searches go on over
    // the index meanwhile. Whether anything was committed to the index since the copy began
    // is told by the data version this connection reads (it changes with every commit of
    // another connection), checked again once the slot is held for the swap.
    IndexResult<std::optional<Connection>> copier_opened = [&]() -> IndexResult<std::optional<Connection>> {
        auto opened = Connection::open(index, database::OpenMode::ReadOnly);
        if (!opened) return std::unexpected("Session index error: " + opened.error().message);
        return std::optional<Connection>(std::move(*opened));
    }();
    if (!copier_opened) return std::unexpected(copier_opened.error());
    Connection& copier = **copier_opened;
    (void)copier.exec("PRAGMA cache_size = -65536");
    auto version = data_version_of(copier);
    if (!version) return std::unexpected("Session index error: " + version.error().message);
    if (auto copied = write_compacted_copy(copier, index, fresh); !copied)
        return std::unexpected("Session index error: " + copied.error().message);
    if (after_copy) after_copy();

    bool swapped = false;
    auto ran = with_index_slot([&](IndexConnectionSlot& slot) -> SqlResult<void> {
        auto now = data_version_of(copier);
        (void)copier.close();
        if (slot.generation != generation || slot.path != index || !now || *now != *version) {
            // Written to, cleared or replaced while the copy was made: the copy is stale.
            // The index keeps its own file; freed pages are reused by later writes.
            remove_compaction_leftover(index);
            return {};
        }
        if (auto r = swap_in_compacted(slot, fresh); !r) return r;
        swapped = true;
        return checkpoint_session_index_on(*slot.connection);
    });
    if (!ran) {
        remove_compaction_leftover(index);
        return ran;
    }
    if (!swapped) return checkpoint_session_index();
    return {};
}

} // namespace quvix::services::session::index
