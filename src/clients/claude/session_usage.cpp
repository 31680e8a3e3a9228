#include "clients/claude/session_usage.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "clients/claude/paths.h"
#include "clients/claude/session_usage_files.h"
#include "clients/claude/session_usage_read.h"
#include "clients/claude/session_usage_rows.h"
#include "clients/shared/usage_pipeline.h"
#include "core/log/logging.h"
#include "core/log/phase_log.h"
#include "core/text/unicode.h"
#include "database/request_log_bulk.h"
#include "platform/work_pool.h"

namespace quvix::clients::claude::session_usage_detail {

namespace {

using database::SessionSyncResult;

// One transaction holds this many chunks, or fewer once this many rows are written.
constexpr std::uint32_t kChunksPerCommit = 8;
constexpr std::uint64_t kRowsPerCommit = 100'000;
// A bulk import commits far less often: each commit writes again every page of the request
// id's index that a chunk dirtied since the last one, and a chunk's ids fall all over it, so
// a first import of about 130,000 rows spent some 50 ms more writing the log in five
// transactions than in one. The readers of the request log wait for the dropped indexes
// anyway; the rest of the program waits at most this long for the connection.
constexpr std::uint64_t kBulkRowsPerCommit = 400'000;
constexpr std::chrono::milliseconds kBulkLongestHold{1'000};
// A chunk holds at most this many files per reading thread. Two chunks are held at once (one
// written, the next read), which is most of a first import's peak memory: with six files a
// thread a large home went past 150 MB, and the writer is no faster with them than with four.
constexpr std::size_t kChunkFilesPerThread = 4;

// The session files of a sync and their cursors.
struct ClaudeSyncFiles {
    std::vector<std::filesystem::path> paths;
    database::SyncCursorMap cursors;
    // Each file's bytes past its cursor, which order its reading.
    std::vector<std::uint64_t> unread;

    const SyncCursor* cursor_of(const std::filesystem::path& path) const {
        auto found = cursors.find(core::text::path_to_utf8(path));
        return found == cursors.end() ? nullptr : &found->second;
    }
};

// The `projects` folder, when there is one to read.
std::optional<std::filesystem::path> claude_projects_folder(const std::filesystem::path& config_dir) {
    auto projects = config_dir / "projects";
    std::error_code ec;
    (void)std::filesystem::status(projects, ec);
    if (ec || !std::filesystem::exists(projects, ec)) return std::nullopt;
    return projects;
}

// Every session file with the cursors: the project folders are listed on the reading threads
// while this one reads the cursors.
Result<ClaudeSyncFiles> claude_find_files(database::DatabaseHandle& db, const std::filesystem::path& projects) {
    core::log::PhaseTimer listing("claude: file list");
    ClaudeProjectListing listed_projects(projects);
    listing.stop();
    core::log::PhaseTimer loading("claude: cursors");
    Result<database::SyncCursorMap> cursors = database::load_sync_cursors(db);
    loading.stop();
    ClaudeSyncFiles found;
    {
        const core::log::PhaseTimer listed("claude: file list");
        found.paths = listed_projects.files();
    }
    if (!cursors) return std::unexpected(cursors.error());
    found.cursors = std::move(*cursors);
    return found;
}

// Marks the files whose time has not moved since their cursor, and gives the others their
// unread bytes. A home holds a thousand files or more, most of them unchanged at a periodic
// sync: their times are read on the reading threads too.
void claude_read_file_times(ClaudeSyncFiles& files, std::vector<char>& unchanged) {
    const std::vector<std::filesystem::path>& paths = files.paths;
    unchanged.assign(paths.size(), 0);
    files.unread.assign(paths.size(), 0);
    const std::size_t slices = std::min(paths.size(), platform::reading_pool().threads() + 1);
    platform::WorkGroup stats;
    for (std::size_t s = 0; s < slices; ++s)
        stats.run(
            [&, s] {
                for (std::size_t i = paths.size() * s / slices; i < paths.size() * (s + 1) / slices; ++i) {
                    const SyncCursor* cursor = files.cursor_of(paths[i]);
                    if (claude_usage_unchanged(paths[i], cursor)) {
                        unchanged[i] = 1;
                        continue;
                    }
                    std::error_code size_ec;
                    const auto size = std::filesystem::file_size(paths[i], size_ec);
                    if (size_ec) continue;
                    const std::int64_t from = cursor && cursor->last_byte_offset ? *cursor->last_byte_offset : 0;
                    if (from >= 0 && static_cast<std::uint64_t>(from) < size)
                        files.unread[i] = size - static_cast<std::uint64_t>(from);
                }
            },
            true);
    stats.wait();
}

// Files whose time has not moved since their cursor need no reading, no thread and no
// transaction: they leave the list, counted as scanned. What the rest hold unread comes back.
std::uint64_t claude_set_aside_unchanged(ClaudeSyncFiles& files, SessionSyncResult& result) {
    const core::log::PhaseTimer stating("claude: file times");
    std::vector<char> unchanged;
    claude_read_file_times(files, unchanged);
    std::uint64_t unread_bytes = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < files.paths.size(); ++i) {
        if (unchanged[i]) continue;
        files.paths[kept] = std::move(files.paths[i]);
        files.unread[kept] = files.unread[i];
        unread_bytes += files.unread[i];
        ++kept;
    }
    database::bump(result.files_scanned, files.paths.size() - kept);
    files.paths.resize(kept);
    files.unread.resize(kept);
    return unread_bytes;
}

// A first import of a big home writes its rows with the unread indexes dropped and built
// once at the end; a periodic sync reads far too little for that.
Result<database::RequestLogBulkImport> claude_begin_bulk(database::DatabaseHandle& db, std::uint64_t unread_bytes) {
    const core::log::PhaseTimer dropping("claude: bulk begin");
    return database::RequestLogBulkImport::begin(db, unread_bytes / database::kBulkImportBytesPerRow, true);
}

void claude_finish_bulk(database::RequestLogBulkImport& bulk, SessionSyncResult& result) {
    const core::log::PhaseTimer finishing("claude: bulk finish");
    if (auto rebuilt = bulk.finish(); !rebuilt) {
        claude_usage_log()->warn("[SESSION-SYNC] {}", rebuilt.error().display());
        result.errors.push_back(rebuilt.error().display());
    }
}

// The list's files cut into the chunks the writer writes in turn. The first chunks are
// smaller (a file per reading thread, then twice as many each time): the writing waits only
// for the first to be read.
struct ClaudeChunkPlan {
    std::vector<std::size_t> starts; // each chunk's first file, then the list's end

    std::size_t chunks() const { return starts.size() - 1; }
    std::size_t begin(std::size_t chunk) const { return starts[chunk]; }
    std::size_t end(std::size_t chunk) const { return starts[chunk + 1]; }
    std::size_t count(std::size_t chunk) const { return end(chunk) - begin(chunk); }
    // The readers take the files of the chunk being written and of the next one first.
    std::size_t needed_by(std::size_t chunk) const { return starts[std::min(chunk + 2, chunks())]; }
};

ClaudeChunkPlan claude_plan_chunks(std::size_t files) {
    const std::size_t threads = std::max<std::size_t>(1, platform::reading_pool().threads());
    ClaudeChunkPlan plan;
    for (std::size_t base = 0, size = threads; base < files;
         base += size, size = std::min(size * 2, threads * kChunkFilesPerThread))
        plan.starts.push_back(base);
    plan.starts.push_back(files);
    return plan;
}

// The prices the writer has looked up so far, as the readers price with them: a reader takes
// the set current when its file starts, the writer publishes a new one after a chunk that
// priced another model. Each set is shared by the readers that took it and this, the last
// one to let it go freeing it.
class ClaudeKnownPrices {
  public:
    std::shared_ptr<const PriceCache> current() const {
        const std::lock_guard lock(m_mutex);
        return m_known;
    }
    // Only the writer publishes, so it reads the current set without the lock.
    void publish(const PriceCache& prices) {
        if (m_known->size() == prices.size()) return;
        auto fresh = std::make_shared<const PriceCache>(prices);
        const std::lock_guard lock(m_mutex);
        m_known = std::move(fresh);
    }

  private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const PriceCache> m_known = std::make_shared<const PriceCache>();
};

// Starts reading the files into `slots` on the import's readers, largest first among those
// near the writer's place. The writing waits for the whole of the first chunk: its files go
// before all others. A sync that finds every file unchanged has no chunk at all.
shared::UsageReadList claude_start_reading(const ClaudeSyncFiles& files, const ClaudeChunkPlan& plan,
                                           const ClaudeKnownPrices& known, ClaudeFileReads& slots) {
    core::log::PhaseLog* const phases = core::log::bound_phase_log();
    shared::UsageReadLimits limits;
    limits.need = plan.chunks() > 0 ? plan.starts[1] : 0;
    return shared::UsageReadList(
        files.unread,
        [&files, &known, &slots, phases](std::size_t i) {
            const core::log::PhaseLogBinding bound(phases);
            const core::log::PhaseTimer parsing("claude: read and parse (summed over threads)");
            const std::shared_ptr<const PriceCache> priced = known.current();
            slots[i] = claude_usage_read_file(files.paths[i], files.cursor_of(files.paths[i]), priced.get());
        },
        limits);
}

// Waits for the reads of chunk `index` and takes them from their slots; the readers are told
// which files the writer comes to next.
ClaudeFileReads claude_take_chunk(shared::UsageReadList& reading, ClaudeFileReads& slots, const ClaudeChunkPlan& plan,
                                  std::size_t index) {
    const std::size_t base = plan.begin(index);
    if (index > 0) reading.need(plan.needed_by(index));
    const std::size_t count = plan.count(index);
    ClaudeFileReads reads(count);
    const core::log::PhaseTimer waiting("claude: read wait");
    reading.wait_all(base, base + count);
    if (index == 0) reading.need(plan.needed_by(0));
    for (std::size_t i = 0; i < count; ++i) {
        reads[i] = std::move(slots[base + i]);
        // A read that could not even report its failure.
        if (!reads[i]) reads[i] = std::unexpected(AppError::message("session usage file not read"));
    }
    return reads;
}

// A written chunk's reads are freed on a reading thread, and the readers go on past it.
void claude_release_chunk(shared::UsageReadList& reading, ClaudeFileReads&& reads, std::size_t end) {
    shared::free_on_reader(std::make_shared<ClaudeFileReads>(std::move(reads)));
    reading.release(end - 1);
}

// Adds one file's outcome to the run; false when the file failed or was pinned.
bool claude_usage_record_outcome(SessionSyncResult& result, const std::string& key,
                                 const Result<FileOutcome>& outcome) {
    if (!outcome) {
        const std::string text = key + ": " + outcome.error().display();
        claude_usage_log()->warn("[SESSION-SYNC] 文件解析失败: {}", text);
        result.errors.push_back(text);
        return false;
    }
    if (outcome->pinned_marker) {
        result.errors.push_back(key + ": 检测到文件被外部" + *outcome->pinned_marker +
                                "，改写区间已跳过以防重复计数（不会再导入）");
        return false;
    }
    database::bump(result.imported, outcome->imported);
    database::bump(result.skipped, outcome->skipped);
    if (outcome->oversized_values > 0) {
        const std::string count = std::to_string(outcome->oversized_values);
        const std::string text = key + ": " + count + " 行超出会话解析预算，已跳过 (" + count +
                                 " line(s) past the session parse budget skipped)";
        claude_usage_log()->warn("[SESSION-SYNC] {}", text);
        result.errors.push_back(text);
    }
    if (outcome->deferred || outcome->read_error) database::bump(result.deferred_files);
    if (outcome->read_error) {
        const std::string text = key + ": 读取中断，已入库部分保留、下轮从断点续读: " + *outcome->read_error;
        claude_usage_log()->warn("[SESSION-SYNC] {}", text);
        result.errors.push_back(text);
    }
    return true;
}

void claude_log_sync(const SessionSyncResult& result) {
    if (result.imported != 0)
        claude_usage_log()->info("[SESSION-SYNC] 同步完成: 导入 {} 条, 跳过 {} 条, 扫描 {} 个文件", result.imported,
                                 result.skipped, result.files_scanned);
}

AppError claude_transaction_lost() { return AppError::database("提交会话用量导入事务失败: 事务已被回滚"); }

// Writes the chunks in list order. Several chunks share one transaction: a commit writes
// every page its rows touched, and the pages of the request-id index are touched by nearly
// every chunk, so fewer commits write far fewer pages. A chunk takes no savepoint (its journal
// would copy every page its rows touch): should a file fail, the transaction is rolled back,
// the chunks written in it before are read again and written file by file under savepoints,
// and so is this chunk, so that the failure stays confined to its file. The connection is
// held from the transaction's start to its commit; a crash before the commit loses its chunks
// whole, rows and cursors together, and they are read again at the next run. Counters count
// only once the commit has succeeded.
class ClaudeChunkWriter {
  public:
    ClaudeChunkWriter(database::DatabaseHandle& db, const ClaudeSyncFiles& files, const ClaudeChunkPlan& plan,
                      SessionSyncResult& result)
        : m_db(db), m_files(files), m_plan(plan), m_result(result) {}
    ClaudeChunkWriter(const ClaudeChunkWriter&) = delete;
    ClaudeChunkWriter& operator=(const ClaudeChunkWriter&) = delete;

    // Holds the connection through a row writer, with its transaction begun, unless it is
    // held already. A database that cannot be taken, or a writer that could not begin its
    // transaction, fails the files of the chunks until the next commit (each file on its own,
    // as a file that cannot take the lock fails alone).
    Result<void> hold() {
        if (m_writer || m_begin_failure) return {};
        core::log::PhaseTimer locking("claude: database lock wait");
        auto lock = m_db.lock();
        locking.stop();
        if (!lock) {
            m_begin_failure = lock.error();
            return {};
        }
        auto writer = database::SessionRowWriter::begin(std::move(*lock), kClaudeRows, m_row_prices, &m_hook);
        m_held_since = std::chrono::steady_clock::now();
        if (!writer) {
            m_begin_failure = writer.error();
            return {};
        }
        m_writer.emplace(std::move(*writer));
        return {};
    }

    // Writes chunk `index`, whose reads are `reads`, and counts its files for the commit.
    void write_chunk(std::size_t index, const ClaudeFileReads& reads) {
        {
            const core::log::PhaseTimer inserting("claude: insert");
            Chunk chunk{m_plan.begin(index), reads, {}};
            chunk.outcomes.reserve(reads.size());
            if (!m_writer) {
                // A file unchanged since its cursor needs no database.
                for (const std::optional<Result<FileRead>>& slot : reads)
                    if (*slot && (*slot)->unchanged)
                        chunk.outcomes.emplace_back(FileOutcome{});
                    else
                        chunk.outcomes.emplace_back(std::unexpected(*slot ? *m_begin_failure : slot->error()));
            } else if (!write_sorted(chunk)) {
                write_file_by_file(chunk);
            }
            count_chunk(chunk.base, chunk.outcomes);
        }
        m_written_chunks.push_back(index);
    }

    // Commits once the transaction holds enough: a bulk import far less often.
    void commit_if_due(bool bulk) {
        const bool due = bulk ? m_uncommitted.rows >= kBulkRowsPerCommit ||
                                    std::chrono::steady_clock::now() - m_held_since >= kBulkLongestHold
                              : m_uncommitted.chunks >= kChunksPerCommit || m_uncommitted.rows >= kRowsPerCommit;
        if (due) commit();
    }

    // Commits what is written and lets the connection go.
    void commit() {
        if (!m_writer && !m_begin_failure) return;
        const core::log::PhaseTimer committing("claude: commit");
        if (open())
            if (auto committed = m_writer->commit(); !committed) lose_uncommitted(committed.error().display());
        // Rolled back unless committed; the bulk import's memory is told either way.
        m_writer.reset();
        m_begin_failure.reset();
        m_written_chunks.clear();
        settle();
    }

    // The prices looked up so far.
    const PriceCache& prices() const { return m_prices; }

  private:
    struct Chunk {
        std::size_t base; // the chunk's first file in the list
        const ClaudeFileReads& reads;
        std::vector<Result<FileOutcome>> outcomes;
    };
    // What the chunks written since the last commit count.
    struct Uncommitted {
        SessionSyncResult counts;
        std::uint32_t files = 0, chunks = 0;
        std::uint64_t rows = 0;
    };

    // A transaction was begun on the held connection (SQLite may have ended it since).
    bool open() const { return m_writer && m_writer->open(); }

    // The chunk's rows in the order of their request ids, then the files' cursors. False when
    // a failure needs more than passing over a row.
    bool write_sorted(Chunk& chunk) {
        if (!open()) return write_files(chunk, false);
        chunk.outcomes.clear();
        for (const std::optional<Result<FileRead>>& slot : chunk.reads) {
            const Result<FileRead>& read = *slot;
            if (!read)
                chunk.outcomes.emplace_back(std::unexpected(read.error()));
            else
                chunk.outcomes.emplace_back(read->unchanged ? FileOutcome{} : read->outcome);
        }
        claude_usage_chunk_rows(chunk.reads, m_rows);
        if (!claude_usage_write_rows(*m_writer, m_rows, m_pricing, chunk.outcomes)) return false;
        return save_cursors(chunk);
    }

    bool save_cursors(const Chunk& chunk) {
        for (std::size_t i = 0; i < chunk.reads.size(); ++i) {
            const Result<FileRead>& read = *chunk.reads[i];
            if (!read || read->unchanged) continue;
            if (!claude_usage_save_cursor(*m_writer, *read, m_files.cursor_of(m_files.paths[chunk.base + i])))
                return false;
        }
        return true;
    }

    // The chunk's files one after the other; with `savepoints`, each under its own. False when
    // a file failed without one.
    bool write_files(Chunk& chunk, bool savepoints) {
        chunk.outcomes.clear();
        for (std::size_t i = 0; i < chunk.reads.size(); ++i) {
            const Result<FileRead>& read = *chunk.reads[i];
            if (!read) {
                chunk.outcomes.emplace_back(std::unexpected(read.error()));
            } else if (!open()) {
                chunk.outcomes.emplace_back(std::unexpected(AppError::database("启动会话用量导入事务失败")));
            } else {
                chunk.outcomes.push_back(claude_usage_write_file(
                    *m_writer, *read, m_files.cursor_of(m_files.paths[chunk.base + i]), m_pricing, savepoints));
                if (!savepoints && !chunk.outcomes.back()) return false;
                if (!m_writer->in_transaction()) restart(claude_transaction_lost(), std::span(chunk.outcomes).first(i));
            }
        }
        return true;
    }

    // After the chunk's sorted writing failed: the transaction is rolled back, the chunks
    // written in it before and then this one are written again file by file under savepoints,
    // so the failure stays confined to its file.
    void write_file_by_file(Chunk& chunk) {
        if (!m_writer->in_transaction()) {
            restart(claude_transaction_lost());
        } else {
            (void)m_writer->roll_back();
            if (!open() && !m_written_chunks.empty()) {
                lose_uncommitted(claude_transaction_lost().display());
                settle();
                m_written_chunks.clear();
            } else if (open() && !m_written_chunks.empty()) {
                rewrite_earlier_chunks();
            }
        }
        (void)write_files(chunk, true);
    }

    // A failure that ends the whole transaction (SQLite rolls back on a full disk, for one)
    // takes the chunks since the last commit with it, and the files of this chunk written
    // before it (`lost_files`): they count as not written, and the rest start a new one.
    void restart(const AppError& failure, std::span<Result<FileOutcome>> lost_files = {}) {
        (void)m_writer->roll_back();
        lose_uncommitted(failure.display());
        settle();
        m_written_chunks.clear();
        for (Result<FileOutcome>& outcome : lost_files)
            if (outcome) outcome = std::unexpected(failure);
    }

    // The chunks written before this one in a transaction now rolled back, read again here
    // (their reads are gone) and written file by file. A failure that ends the transaction
    // again loses them as `restart` says.
    void rewrite_earlier_chunks() {
        const std::vector<std::size_t> earlier = std::move(m_written_chunks);
        m_written_chunks.clear();
        m_uncommitted = Uncommitted{};
        for (std::size_t e = 0; e < earlier.size(); ++e) {
            const std::size_t chunk = earlier[e];
            const std::size_t base = m_plan.begin(chunk);
            std::vector<Result<FileOutcome>> outcomes;
            outcomes.reserve(m_plan.count(chunk));
            for (std::size_t i = 0; i < m_plan.count(chunk); ++i) {
                const std::filesystem::path& file = m_files.paths[base + i];
                const SyncCursor* cursor = m_files.cursor_of(file);
                Result<FileRead> read = claude_usage_read_file(file, cursor, &m_prices);
                if (!read) {
                    outcomes.emplace_back(std::unexpected(read.error()));
                    continue;
                }
                outcomes.push_back(claude_usage_write_file(*m_writer, *read, cursor, m_pricing, true));
                if (!m_writer->in_transaction()) {
                    for (std::size_t k = e; k < earlier.size(); ++k)
                        m_uncommitted.files += static_cast<std::uint32_t>(m_plan.count(earlier[k]));
                    restart(claude_transaction_lost());
                    return;
                }
            }
            count_chunk(base, outcomes);
            m_written_chunks.push_back(chunk);
        }
    }

    // Counts a written chunk's files (those from `base` on) for the commit.
    void count_chunk(std::size_t base, const std::vector<Result<FileOutcome>>& outcomes) {
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            database::bump(m_uncommitted.counts.files_scanned);
            if (claude_usage_record_outcome(m_uncommitted.counts, core::text::path_to_utf8(m_files.paths[base + i]),
                                            outcomes[i]) &&
                outcomes[i])
                m_uncommitted.rows += outcomes[i]->imported;
        }
        m_uncommitted.files += static_cast<std::uint32_t>(outcomes.size());
        ++m_uncommitted.chunks;
    }

    // What the chunks written since the last commit count, once their transaction is lost.
    void lose_uncommitted(const std::string& text) {
        claude_usage_log()->warn("[SESSION-SYNC] {}", text);
        m_uncommitted.counts = SessionSyncResult{};
        database::bump(m_uncommitted.counts.files_scanned, m_uncommitted.files);
        m_uncommitted.counts.errors.push_back(text);
    }

    void settle() {
        database::merge_sync_counts(m_result, m_uncommitted.counts);
        m_uncommitted = Uncommitted{};
    }

    database::DatabaseHandle& m_db;
    const ClaudeSyncFiles& m_files;
    const ClaudeChunkPlan& m_plan;
    SessionSyncResult& m_result;
    PriceCache m_prices;
    ClaudeRowPricing m_pricing{m_prices};
    database::SessionRowPrices m_row_prices; // unused: every row comes with its costs
    ClaudeRowHook m_hook;
    std::chrono::steady_clock::time_point m_held_since;
    std::optional<database::SessionRowWriter> m_writer; // holds the connection and its transaction
    std::optional<AppError> m_begin_failure;
    std::vector<std::size_t> m_written_chunks; // the chunks written in the open transaction
    Uncommitted m_uncommitted;
    std::vector<ChunkRow> m_rows; // a chunk's rows in id order; its room kept for the next chunk
};

} // namespace

} // namespace quvix::clients::claude::session_usage_detail

namespace quvix::clients::claude {

Result<database::SessionSyncResult> import_claude_session_usage(database::DatabaseHandle& db,
                                                                const std::filesystem::path& config_dir) {
    using namespace session_usage_detail;
    const std::optional<std::filesystem::path> projects = claude_projects_folder(config_dir);
    if (!projects) return SessionSyncResult{};
    ClaudeSyncFiles files = TRY(claude_find_files(db, *projects));
    SessionSyncResult result;
    const std::uint64_t unread_bytes = claude_set_aside_unchanged(files, result);
    database::RequestLogBulkImport bulk = TRY(claude_begin_bulk(db, unread_bytes));
    // The files are read on the import's readers while this thread writes their rows chunk by
    // chunk in list order; what a read refers to lives until the reading ends.
    const ClaudeChunkPlan plan = claude_plan_chunks(files.paths.size());
    ClaudeKnownPrices known;
    ClaudeFileReads slots(files.paths.size());
    shared::UsageReadList reading = claude_start_reading(files, plan, known, slots);
    // Declared after the reading, so that it lets the connection go before the reading ends.
    ClaudeChunkWriter writer(db, files, plan, result);
    for (std::size_t index = 0; index < plan.chunks(); ++index) {
        ClaudeFileReads reads = claude_take_chunk(reading, slots, plan, index);
        TRY_VOID(writer.hold());
        writer.write_chunk(index, reads);
        known.publish(writer.prices());
        claude_release_chunk(reading, std::move(reads), plan.end(index));
        writer.commit_if_due(bulk.active());
    }
    writer.commit();
    claude_finish_bulk(bulk, result);
    claude_log_sync(result);
    return result;
}

Result<database::SessionSyncResult> import_claude_session_usage(database::DatabaseHandle& db) {
    return import_claude_session_usage(db, claude::resolve_claude_config_dir());
}

} // namespace quvix::clients::claude
