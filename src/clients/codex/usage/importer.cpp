#include "clients/codex/usage/importer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <variant>

#include <spdlog/spdlog.h>

#include "clients/codex/codex_config.h"
#include "clients/codex/usage/lineage.h"
#include "clients/codex/usage/rollout_parse.h"
#include "clients/shared/session_budget.h"
#include "clients/shared/session_files.h"
#include "clients/shared/usage_pipeline.h"
#include "core/log/logging.h"
#include "core/log/phase_log.h"
#include "core/text/time.h"
#include "core/text/unicode.h"
#include "database/backup.h"
#include "database/codex_usage_purge.h"
#include "database/request_cost.h"
#include "database/request_log_bulk.h"
#include "database/session_rows.h"
#include "platform/file_stamp.h"
#include "platform/fs.h"
#include "platform/work_pool.h"

namespace quvix::clients::codex::usage {

namespace {

namespace fs = std::filesystem;
using database::SessionSyncResult;

constexpr std::size_t kBatchRows = 1000;
// Rows of several files written in one transaction.
constexpr std::size_t kGroupRows = 20000;
constexpr std::string_view kSource = "codex_session";
constexpr std::int64_t kDuplicateWindowSecs = 600;

auto cx_log() { return core::log::log_target("quvix_lib::services::session_usage_codex"); }

struct LineCursor {
    std::int64_t modified = 0;
    std::int64_t lines = 0;
};

struct RunCursors {
    std::unordered_map<std::string, LineCursor> lines;
    std::unordered_map<std::string, std::optional<std::int64_t>> bytes;
    std::unordered_map<std::string, std::vector<std::string>> twins; // rollout name -> cursor paths
};

using PriceCache = std::unordered_map<std::string, std::optional<database::ModelPrices>>;

struct FileOutcome {
    std::uint32_t imported = 0, skipped = 0, suspected = 0;
    bool deferred = false;
};

// What the first, sequential pass learnt of a candidate before it is parsed.
struct FilePlan {
    fs::path path;
    std::string key;
    std::int64_t modified = 0;
    std::uint64_t size = 0;
    LineCursor cursor;
    std::optional<FileIdentity> identity;
    std::optional<std::string> file_uuid;
    std::optional<FileOutcome> done; // decided without parsing
    std::optional<AppError> failure;
    std::optional<Result<CodexRolloutSummary>> parsed;
    // Lines of the parse past the session value budget, passed over.
    std::size_t oversized_values = 0;
};

bool cx_is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

void cx_list(const fs::path& folder, int depth, std::vector<fs::path>& out) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code type_ec;
        if (depth > 0 && it->is_directory(type_ec) && !platform::is_link(it->path(), type_ec))
            cx_list(p, depth - 1, out);
        else if (shared::is_jsonl_session_path(p))
            out.push_back(p);
    }
}

std::vector<fs::path> collect_codex_rollout_files(const fs::path& home) {
    std::vector<fs::path> out;
    if (cx_is_folder(home / "sessions")) cx_list(home / "sessions", 3, out);
    if (cx_is_folder(home / "archived_sessions")) cx_list(home / "archived_sessions", 0, out);
    std::sort(out.begin(), out.end());
    return shared::dedupe_session_log_paths(std::move(out));
}

// Only the cursors a plan can ask for are kept: those of the files under `codex_home` (the
// list's own) and of every rollout name (a moved rollout's old path may lie anywhere); the
// other clients' cursors, most of the table, are passed over.
Result<RunCursors> preload_cursors(database::DatabaseHandle& db, const fs::path& codex_home) {
    auto lock = db.lock();
    if (!lock) return std::unexpected(std::move(lock).error()); // already "Mutex lock failed: ..."
    const auto failed = [](const database::SqlError& e) {
        return std::unexpected(database::db_error("预载同步游标失败: ", e));
    };
    const std::string home = core::text::path_to_utf8(codex_home);
    auto rows = database::read_codex_cursor_rows(lock->conn(), [&](std::string_view path) {
        return is_codex_rollout_file_name(path) || path.starts_with(home);
    });
    if (!rows) return failed(rows.error());
    RunCursors cursors;
    for (database::CodexCursorRow& row : *rows) {
        cursors.lines[row.path] = LineCursor{row.last_modified, row.last_line_offset};
        cursors.bytes[row.path] = row.last_byte_offset;
        if (is_codex_rollout_file_name(row.path))
            cursors.twins[shared::session_log_file_name(row.path)].push_back(std::move(row.path));
    }
    return cursors;
}

std::int64_t cx_now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An entry's own time in seconds; none when it has no readable one (its row then takes the
// moment it is written).
std::optional<std::int64_t> cx_entry_secs(const CodexUsageEntry& entry) {
    if (entry.timestamp)
        if (auto instant = core::text::parse_rfc3339(*entry.timestamp))
            return std::chrono::floor<std::chrono::seconds>(*instant).time_since_epoch().count();
    return std::nullopt;
}

std::string deferral_text(const CodexDeferral& d) {
    if (const auto* m = std::get_if<CodexDeferral::ParentMissing>(&d.kind)) return "找不到父 rollout " + m->parent;
    if (const auto* m = std::get_if<CodexDeferral::Message>(&d.kind)) return m->text;
    return std::get<CodexDeferral::WaitingOnThread>(d.kind).message;
}

FileOutcome record_codex_deferral(const std::string& key, std::int64_t modified, std::uint64_t size,
                                  decltype(CodexDeferral::kind) kind) {
    CodexDeferral deferral{modified, size, std::move(kind)};
    bool changed = true;
    {
        CodexSyncCache& cache = codex_sync_cache();
        std::lock_guard lock(cache.mutex);
        auto it = cache.deferrals.find(key);
        changed = it == cache.deferrals.end() || !(it->second == deferral);
        if (changed) cache.deferrals[key] = deferral;
    }
    if (changed) {
        const std::string text = "[CODEX-SYNC] deferred " + key + ": " + deferral_text(deferral);
        if (std::holds_alternative<CodexDeferral::Message>(deferral.kind))
            cx_log()->warn("{}", text);
        else
            cx_log()->debug("{}", text);
    }
    FileOutcome out;
    out.deferred = true;
    return out;
}

// The rows as Codex has always written them: tagged "codex_session", input tokens counted
// with their cached part. A first import lets the insert find a row already recorded under an
// id: one look-up of the id, not two.
constexpr database::SessionRowSource kCodexRows{
    .app_type = "codex",
    .data_source = kSource,
    .dedup = database::SessionRowDedup::insert_decides,
    .cost_multiplier = "1.0",
    .input_token_semantics = 1,
    .on_failure = database::SessionRowFailure::skip_row,
    .insert_failure = "插入 Codex 会话日志失败: ",
    .begin_failure = "开启 Codex 会话写入事务失败: ",
    .commit_failure = "提交 Codex 会话写入事务失败: ",
};

database::SessionCursorRow codex_cursor_row(const std::string& key, std::int64_t modified,
                                            const CodexRolloutSummary& summary) {
    database::SessionCursorRow cursor;
    cursor.key = key;
    cursor.last_modified = modified;
    cursor.last_line_offset = static_cast<std::int64_t>(summary.lines);
    cursor.last_byte_offset = static_cast<std::int64_t>(summary.bytes);
    return cursor;
}

Result<void> write_codex_cursor_alone(database::DatabaseHandle& db, const std::string& key, std::int64_t modified,
                                      const CodexRolloutSummary& summary) {
    database::SessionRowPrices unused;
    auto writer = TRY(database::SessionRowWriter::begin(db, kCodexRows, unused));
    TRY_VOID(writer.save_cursor(codex_cursor_row(key, modified, summary)));
    (void)TRY(writer.commit());
    return {};
}

struct RowToWrite {
    const CodexUsageEntry* entry;
    std::string request_id;
    // Read off the entry's timestamp on the reader; none when it has no time to read, and the
    // writer then takes the moment it writes the row.
    std::optional<std::int64_t> created_at;
    // Made on the reader when the prices of the entry's model were known as the turn began.
    std::optional<database::SessionRowCosts> cost;
};

std::int64_t cx_row_created_at(const RowToWrite& row) { return row.created_at ? *row.created_at : cx_now_secs(); }

database::SessionRowCosts codex_cost_texts_of(const CodexUsageEntry& e,
                                              const std::optional<database::ModelPrices>& prices) {
    if (!prices) return {};
    const database::TokenCounts counts{e.input, e.output, e.cache_read, e.cache_creation, 0};
    const auto c = database::compute_request_cost(counts, *prices, database::CostDecimal::from_int(1),
                                                  database::app_counts_cache_in_input("codex"));
    return {c.input.to_string(), c.output.to_string(), c.cache_read.to_string(), c.cache_creation.to_string(),
            c.total.to_string()};
}

// A model is priced under its name as Codex's pricing knows it; each looked up once a run.
database::SessionRowCosts codex_cost_texts(database::SessionRowWriter& writer, const RowToWrite& row,
                                           PriceCache& prices) {
    if (row.cost) return *row.cost;
    const CodexUsageEntry& e = *row.entry;
    auto price = prices.find(e.model);
    if (price == prices.end())
        price = prices.emplace(e.model, writer.model_prices(normalize_codex_model_name(e.model))).first;
    return codex_cost_texts_of(e, price->second);
}

// The writer's row of one entry, its costs made here.
database::SessionRow codex_session_row(database::SessionRowWriter& writer, const RowToWrite& row,
                                       const std::string& session_id, PriceCache& prices) {
    const CodexUsageEntry& e = *row.entry;
    database::SessionRow out;
    out.request_id = row.request_id;
    out.provider_id = "_codex_session";
    out.model = e.model;
    out.counts = {e.input, e.output, e.cache_read, e.cache_creation, 0};
    out.cost = codex_cost_texts(writer, row, prices);
    out.latency_ms = e.timing ? e.timing->latency_ms : 0;
    out.first_token_ms = e.timing ? e.timing->first_token_ms : std::nullopt;
    out.session_id = session_id;
    out.created_at = cx_row_created_at(row);
    return out;
}

// A new row like another Codex session row (same model and counts, close in time, another id)
// is kept and reported. During a bulk import without the de-duplication index, the import's
// memory answers instead of the database, and is kept in step with the transaction's end.
class CodexRowHook final : public database::SessionRowHook {
  public:
    bool reads_log() const override { return memory() == nullptr; }

    Result<bool> inserted(database::Connection& conn, const database::SessionRowView& row) override {
        bool similar = false;
        const database::TokenCounts& c = row.counts;
        if (database::RequestLogDedupMemory* memory = this->memory()) {
            // Asked and added in one look-up: the row is remembered whatever the answer.
            similar =
                memory->codex_similar_then_add(row.request_id, row.model, std::int64_t{c.input}, std::int64_t{c.output},
                                               std::int64_t{c.cache_read}, row.created_at, kDuplicateWindowSecs);
        } else {
            const auto check_failed = [](const database::SqlError& err) {
                return std::unexpected(database::db_error("查询疑似重复 Codex 会话用量失败: ", err));
            };
            auto found = database::codex_session_row_has_twin(conn, row.request_id, row.model, std::int64_t{c.input},
                                                              std::int64_t{c.output}, std::int64_t{c.cache_read},
                                                              row.created_at, kDuplicateWindowSecs);
            if (!found) return check_failed(found.error());
            similar = *found;
        }
        if (similar)
            cx_log()->warn("[CODEX-SYNC] 疑似重复会话用量: request_id={}, model={}, input={}, output={}, cache_read={}",
                           row.request_id, row.model, c.input, c.output, c.cache_read);
        return similar;
    }

    void ended(database::Connection& conn, bool committed) override {
        if (database::RequestLogDedupMemory* memory = database::request_log_dedup_memory()) {
            if (committed)
                memory->commit();
            else
                memory->rollback();
            memory->own_work_settled(conn);
        }
    }

  private:
    static database::RequestLogDedupMemory* memory() {
        database::RequestLogDedupMemory* memory = database::request_log_dedup_memory();
        return memory && memory->active() ? memory : nullptr;
    }
};

// Steps before parsing: metadata, moved-file cursor adoption, the unchanged test, the
// deferral check. Fills `plan.done` when the file needs no parse. Without `db` (a plan made
// ahead of the turn, which writes nothing) a moved file takes over no cursor: its parse does
// not depend on the cursor, and the turn plans it again.
Result<void> plan_codex_file(database::DatabaseHandle* db, FilePlan& plan, RunCursors& cursors,
                             const CodexThreadIndex& index) {
    plan.key = core::text::path_to_utf8(plan.path);
    // Kind, time and size in one call: an append passes over every unchanged rollout, twice
    // when it was planned ahead.
    const auto stamp = platform::file_stamp(plan.path);
    if (!stamp) return std::unexpected(AppError::config("无法读取文件元数据: " + stamp.error().message));
    plan.modified = database::modified_nanos(stamp->modified);
    plan.size = stamp->kind == platform::FileStamp::Kind::regular ? stamp->size : 0;
    if (auto it = cursors.lines.find(plan.key); it != cursors.lines.end()) plan.cursor = it->second;

    // A rollout moved to archived_sessions keeps its name: take over the old path's cursor.
    const std::string name = shared::session_log_file_name(plan.key);
    if (auto twins = cursors.twins.find(name); twins != cursors.twins.end()) {
        std::optional<LineCursor> best;
        for (const auto& other : twins->second) {
            if (other == plan.key) continue;
            auto c = cursors.lines.find(other);
            if (c == cursors.lines.end()) continue;
            if (!best || std::tie(c->second.lines, c->second.modified) > std::tie(best->lines, best->modified))
                best = c->second;
        }
        if (db && best && best->lines > plan.cursor.lines) {
            auto lock = db->lock();
            if (!lock) return std::unexpected(std::move(lock).error()); // already "Mutex lock failed: ..."
            TRY_VOID(database::save_line_cursor(lock->conn(), plan.key, best->modified, best->lines));
            plan.cursor = *best;
            cursors.lines[plan.key] = *best;
            cursors.bytes[plan.key] = std::nullopt;
        }
    }

    if (auto bytes = cursors.bytes.find(plan.key); bytes != cursors.bytes.end() &&
                                                   plan.cursor.modified == plan.modified && bytes->second &&
                                                   *bytes->second == static_cast<std::int64_t>(plan.size)) {
        plan.done = FileOutcome{};
        return {};
    }
    plan.identity = read_file_identity(plan.path);
    plan.file_uuid = codex_file_uuid(plan.path);
    CodexSyncCache& cache = codex_sync_cache();
    std::optional<CodexDeferral> held;
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.deferrals.find(plan.key); it != cache.deferrals.end()) held = it->second;
    }
    if (held && held->modified == plan.modified && held->size == plan.size &&
        !codex_deferral_due(*held, plan.identity, index)) {
        FileOutcome out;
        out.deferred = true;
        plan.done = out;
    }
    return {};
}

// The number of leading entries that replay the parent, or the outcome of a deferral.
std::variant<std::uint64_t, FileOutcome, AppError> replay_count(const FilePlan& plan, const CodexRolloutSummary& s,
                                                                const CodexThreadIndex& index) {
    using Kind = CodexLineage::Kind;
    const CodexLineage& lineage = s.lineage;
    if (lineage.kind == Kind::Root || lineage.kind == Kind::Continuation) return std::uint64_t{0};
    if (lineage.kind == Kind::Invalid) {
        if (!s.thread_id)
            return record_codex_deferral(plan.key, plan.modified, plan.size, CodexDeferral::Message{lineage.message});
        if (index.find(*s.thread_id) != nullptr)
            return record_codex_deferral(
                plan.key, plan.modified, plan.size,
                CodexDeferral::WaitingOnThread{plan.identity, *s.thread_id, lineage.message,
                                               collect_thread_file_identities(index, *s.thread_id)});
        return record_codex_deferral(plan.key, plan.modified, plan.size, CodexDeferral::Message{lineage.message});
    }
    if (passes_prior_segment_cut(s, index)) return std::uint64_t{0};
    if (!s.meta_ms)
        return record_codex_deferral(plan.key, plan.modified, plan.size,
                                     CodexDeferral::Message{"parented rollout 的 root meta 缺少有效 timestamp"});
    CodexSyncCache& cache = codex_sync_cache();
    {
        std::lock_guard lock(cache.mutex);
        const auto hit = lookup_codex_replay_count(&cache, plan.key, plan.modified, plan.size);
        if (hit.status == ReplayLookup::Found) return hit.count;
    }
    auto parent = resolve_codex_parent_checkpoints(lineage.parent, *s.meta_ms, index);
    if (!parent) {
        if (index.find(lineage.parent) == nullptr)
            return record_codex_deferral(plan.key, plan.modified, plan.size,
                                         CodexDeferral::ParentMissing{lineage.parent});
        std::optional<std::vector<FileIdentity>> parent_files;
        if (parent.error().curable) parent_files = collect_thread_file_identities(index, lineage.parent);
        return record_codex_deferral(
            plan.key, plan.modified, plan.size,
            CodexDeferral::WaitingOnThread{plan.identity, lineage.parent, parent.error().message, parent_files});
    }
    const std::uint64_t n = count_replayed_codex_entries(s.entries, *parent);
    std::lock_guard lock(cache.mutex);
    cache.replay_counts[plan.key] = CodexReplayCount{plan.modified, plan.size, n};
    return n;
}

// A parsed file whose rows are ready to be written: the entries past its cursor that are
// neither replayed from the parent nor deferred.
struct PreparedFile {
    CodexRolloutSummary summary;
    std::vector<RowToWrite> rows; // point into `summary`, whose entries stay where they are
    std::string session_id;
    FileOutcome outcome; // the replayed entries counted as skipped
};

// Everything before the rows are written: deferrals, the fork's replayed entries, the rows.
Result<std::variant<FileOutcome, PreparedFile>> prepare_codex_file(FilePlan& plan, const CodexThreadIndex& index,
                                                                   const PriceCache* known) {
    PreparedFile prepared;
    prepared.summary = TRY(std::move(*plan.parsed));
    CodexRolloutSummary& summary = prepared.summary;
    if (!summary.billable) return prepared;
    if (!plan.file_uuid)
        return record_codex_deferral(plan.key, plan.modified, plan.size,
                                     CodexDeferral::Message{"文件名缺少有效的尾部 UUID"});
    if (!summary.saw_meta)
        return record_codex_deferral(plan.key, plan.modified, plan.size,
                                     CodexDeferral::Message{"含计费 token 但尚无 session_meta"});
    auto replay = replay_count(plan, summary, index);
    if (auto* deferred = std::get_if<FileOutcome>(&replay)) return *deferred;
    if (auto* failed = std::get_if<AppError>(&replay)) return std::unexpected(*failed);
    const std::uint64_t n = std::get<std::uint64_t>(replay);
    {
        CodexSyncCache& cache = codex_sync_cache();
        std::lock_guard lock(cache.mutex);
        cache.deferrals.erase(plan.key);
    }

    FileOutcome& outcome = prepared.outcome;
    const auto after_cursor = [&](const CodexUsageEntry& e) {
        return static_cast<std::int64_t>(std::min<std::uint64_t>(e.line, INT64_MAX)) > plan.cursor.lines;
    };
    const std::string prefix = "codex_session:thread-v1:" + *plan.file_uuid + ":";
    std::vector<RowToWrite>& rows = prepared.rows;
    for (std::size_t i = 0; i < summary.entries.size(); ++i) {
        const CodexUsageEntry& e = summary.entries[i];
        if (!e.billable) continue;
        if (i < n) {
            if (after_cursor(e)) database::bump(outcome.skipped);
            continue;
        }
        if (after_cursor(e)) rows.push_back({&e, prefix + std::to_string(e.ordinal), {}, {}});
    }
    for (const auto& e : summary.record_entries)
        if (e.key && after_cursor(e)) rows.push_back({&e, prefix + *e.key, {}, {}});
    // What the writer would work out of each row on its own, worked out here instead: the
    // time, and the costs of the models whose prices the writer looked up as the turn began.
    const CodexUsageEntry* priced_entry = nullptr;
    const std::optional<database::ModelPrices>* priced = nullptr;
    for (RowToWrite& row : rows) {
        const CodexUsageEntry& e = *row.entry;
        row.created_at = cx_entry_secs(e);
        if (!known) continue;
        if (!priced_entry || priced_entry->model != e.model) {
            const auto price = known->find(e.model);
            priced = price == known->end() ? nullptr : &price->second;
            priced_entry = &e;
        }
        if (priced) row.cost = codex_cost_texts_of(e, *priced);
    }
    prepared.session_id = summary.thread_id.value_or(*plan.file_uuid);
    return prepared;
}

void add_codex_outcome(FileOutcome& into, const database::SessionSyncResult& rows) {
    database::bump(into.imported, rows.imported);
    database::bump(into.skipped, rows.skipped);
    database::bump(into.suspected, rows.suspected_duplicates);
}

// A failure that ended the whole transaction (a full disk, for one) says so: the rows after
// it would commit on their own.
AppError codex_rows_failure(database::SessionRowWriter& writer, const AppError& error) {
    if (writer.in_transaction()) return error;
    return AppError::database("提交 Codex 会话写入事务失败: 事务已被回滚");
}

// Rows [from, to) of `file` into the writer, in their order; a row that cannot be written is
// passed over.
Result<void> add_codex_rows(database::SessionRowWriter& writer, const PreparedFile& file, std::size_t from,
                            std::size_t to, PriceCache& prices) {
    for (std::size_t i = from; i < to; ++i)
        if (auto added = writer.add(codex_session_row(writer, file.rows[i], file.session_id, prices)); !added)
            return std::unexpected(codex_rows_failure(writer, added.error()));
    return {};
}

// The held rows in, and each row passed over logged.
Result<void> flush_codex_rows(database::SessionRowWriter& writer) {
    auto flushed = writer.flush();
    for (const database::SessionRowFailed& failed : writer.failed_rows())
        cx_log()->warn("[CODEX-SYNC] 插入失败 ({}): {}", failed.request_id, failed.error.display());
    if (!flushed) return std::unexpected(codex_rows_failure(writer, flushed.error()));
    return {};
}

// One file on its own: its rows in transactions of kBatchRows, the cursor with the last.
Result<FileOutcome> write_codex_file_alone(database::DatabaseHandle& db, const FilePlan& plan, const PreparedFile& file,
                                           PriceCache& prices) {
    FileOutcome outcome = file.outcome;
    if (file.rows.empty()) {
        TRY_VOID(write_codex_cursor_alone(db, plan.key, plan.modified, file.summary));
        return outcome;
    }
    database::SessionRowPrices row_prices;
    // A row the database refused (passed over, counted skipped) keeps the cursor where it was:
    // moved past it, the row would never be offered again. The rows written meanwhile are
    // found by their ids next time.
    bool passed_over = false;
    for (std::size_t from = 0; from < file.rows.size(); from += kBatchRows) {
        const std::size_t to = std::min(file.rows.size(), from + kBatchRows);
        CodexRowHook hook;
        auto writer = TRY(database::SessionRowWriter::begin(db, kCodexRows, row_prices, &hook));
        TRY_VOID(add_codex_rows(writer, file, from, to, prices));
        TRY_VOID(flush_codex_rows(writer));
        passed_over = passed_over || !writer.failed_rows().empty();
        if (to == file.rows.size() && !passed_over)
            TRY_VOID(writer.save_cursor(codex_cursor_row(plan.key, plan.modified, file.summary)));
        add_codex_outcome(outcome, TRY(writer.commit()));
    }
    return outcome;
}

// Several files, rows and cursors, in one transaction: a commit (and its sync to disk) per
// file costs more than the rows. Should anything fail, the transaction is rolled back and the
// files are written one by one as above, so a failure stays confined to its file.
void write_codex_group(database::DatabaseHandle& db, const std::vector<FilePlan*>& plans,
                       std::vector<PreparedFile*>& files, std::vector<Result<FileOutcome>*>& outcomes,
                       PriceCache& prices) {
    const auto together = [&]() -> bool {
        database::SessionRowPrices row_prices;
        CodexRowHook hook;
        auto writer = database::SessionRowWriter::begin(db, kCodexRows, row_prices, &hook);
        if (!writer) return false;
        // The files' rows go in one stream, in the files' order, so that the inserts of
        // several at once run across the ends of files as well (most rollouts hold a few dozen
        // rows); then the cursors, all in the same transaction.
        core::log::PhaseTimer inserting("codex: insert");
        for (PreparedFile* file : files)
            if (!add_codex_rows(*writer, *file, 0, file->rows.size(), prices)) return false;
        // A row passed over belongs to one of the files, whose cursor must then stay: the
        // files are written one by one instead, each deciding on its own (and logging there).
        if (!writer->flush() || !writer->failed_rows().empty()) return false;
        inserting.stop();
        core::log::PhaseTimer cursoring("codex: cursors written");
        for (std::size_t i = 0; i < files.size(); ++i)
            if (!writer->save_cursor(codex_cursor_row(plans[i]->key, plans[i]->modified, files[i]->summary)))
                return false;
        cursoring.stop();
        core::log::PhaseTimer committing("codex: commit");
        auto rows = writer->commit();
        if (!rows) return false;
        // The group's rows count with its first file: only the run's sum reads them.
        for (std::size_t i = 0; i < files.size(); ++i) {
            FileOutcome outcome = files[i]->outcome;
            if (i == 0) add_codex_outcome(outcome, *rows);
            *outcomes[i] = outcome;
        }
        return true;
    };
    if (together()) return;
    for (std::size_t i = 0; i < files.size(); ++i)
        *outcomes[i] = write_codex_file_alone(db, *plans[i], *files[i], prices);
}

// Parses the planned files not parsed yet on the import's readers, largest first ahead of
// the caller, and makes their rows ready there (deferrals, the fork's replayed entries, the
// rows' ids: each file's own, whichever order they come in), while the caller writes those
// before. Each read touches only its own plan and slot, and the caller waits for a plan's read
// before it reads the plan. Dropped early (a failure), it lets the readers finish the files in
// hand and start no others.
class TurnParses {
  public:
    using Ready = Result<std::variant<FileOutcome, PreparedFile>>;

    // `known`: the prices the readers may cost rows with; it does not change while they run.
    TurnParses(std::vector<FilePlan>& plans, const CodexThreadIndex& index, const PriceCache& known) {
        std::vector<std::uint64_t> sizes;
        for (auto& p : plans)
            if (!p.done && !p.failure) {
                m_todo.push_back(&p);
                // One parsed ahead needs no reading: it goes after those that do.
                sizes.push_back(p.parsed ? 0 : p.size);
            }
        // The files parsed ahead at the head of the list are made ready first (quick: no
        // reading), so that the writer starts on them at once; the window of files read ahead of
        // the writer starts behind them, so that the readers parse the rest meanwhile (a file
        // parsed ahead holds its memory already, and adds none).
        shared::UsageReadLimits limits;
        std::size_t parsed_head = 0;
        while (parsed_head < m_todo.size() && m_todo[parsed_head]->parsed) ++parsed_head;
        limits.need = parsed_head;
        limits.ahead_files += parsed_head;
        m_ready.resize(m_todo.size());
        m_parsing.emplace(
            std::move(sizes),
            [this, &index, &known](std::size_t i) {
                FilePlan& plan = *m_todo[i];
                if (!plan.parsed) {
                    // The skips are counted per thread: what this thread passed over is this file's.
                    (void)shared::take_session_value_skips();
                    plan.parsed = parse_codex_rollout(plan.path, plan.file_uuid, index);
                    plan.oversized_values = shared::take_session_value_skips();
                }
                m_ready[i] = prepare_codex_file(plan, index, &known);
            },
            limits);
    }
    TurnParses(const TurnParses&) = delete;
    TurnParses& operator=(const TurnParses&) = delete;
    // Called for the plans in list order: the plan's rows made ready, once its read has run;
    // none for a plan that needed no read.
    std::optional<Ready> take(const FilePlan& plan) {
        if (m_seen >= m_todo.size() || m_todo[m_seen] != &plan) return std::nullopt;
        const std::size_t slot = m_seen++;
        m_parsing->wait(slot);
        std::optional<Ready> ready = std::move(m_ready[slot]);
        m_ready[slot].reset();
        // The rows are the caller's now: the readers go on with the files behind it.
        m_parsing->release(slot);
        if (!ready) ready = std::unexpected(AppError::message("session usage file not read"));
        return ready;
    }

  private:
    std::vector<FilePlan*> m_todo;
    std::vector<std::optional<Ready>> m_ready;
    std::size_t m_seen = 0; // the caller's place in m_todo
    std::optional<shared::UsageReadList> m_parsing;
};

// The memory a parsed rollout holds until its rows are written; its vectors are trimmed to
// their size first.
std::uint64_t cx_held_bytes(CodexRolloutSummary& summary) {
    summary.entries.shrink_to_fit();
    summary.record_entries.shrink_to_fit();
    const auto heap = [](const std::string& text) { return text.capacity() > 15 ? text.capacity() + 1 : 0; };
    std::uint64_t bytes = sizeof(CodexRolloutSummary);
    for (const auto* list : {&summary.entries, &summary.record_entries}) {
        bytes += list->size() * sizeof(CodexUsageEntry);
        for (const CodexUsageEntry& e : *list)
            bytes += heap(e.model) + (e.key ? heap(*e.key) : 0) + (e.timestamp ? heap(*e.timestamp) : 0);
    }
    return bytes;
}

} // namespace

namespace {

std::tuple<std::string, std::int64_t, std::uint64_t> cx_seen_entry(const FilePlan& plan) {
    if (plan.failure) return {plan.key, -1, std::numeric_limits<std::uint64_t>::max()};
    return {plan.key, plan.modified, plan.size};
}

} // namespace

// What a prepared import holds. Its planner fills the index, `seen` and `files` before it
// starts the parsing threads, which touch only `files` (each entry by one thread), the
// counters and the hook; the turn reads them once the planner is joined. `planner` is last,
// so it is joined before the rest goes.
struct PreparedCodexImport::State {
    struct AheadFile {
        fs::path path;
        std::string key;
        std::int64_t modified = 0;
        std::uint64_t size = 0;
        std::optional<std::string> file_uuid;
        std::optional<Result<CodexRolloutSummary>> parsed;
        std::size_t oversized_values = 0;
    };
    fs::path home;
    CodexPrepareOptions options;
    CodexThreadIndex index;
    // Every file of the list as it was planned ahead: its path, and its time and size (both
    // -1 for a file whose metadata could not be read).
    std::vector<std::tuple<std::string, std::int64_t, std::uint64_t>> seen;
    // Once the planning went over the whole list: that list, and for each of its files found
    // unchanged since its cursor that outcome, for the turn to take over.
    bool planned_whole = false;
    std::vector<fs::path> listed;
    std::vector<std::optional<FileOutcome>> decided;
    std::vector<AheadFile> files;       // those to parse, in list order
    std::atomic<std::uint64_t> held{0}; // bytes of the parses made, as cx_held_bytes counts them
    std::atomic<std::size_t> parsed{0};
    std::atomic<bool> stop{false};
    std::size_t taken = 0;
    core::log::PhaseLog* phases = nullptr;
    RunCursors cursors;
    // The parses ahead, opened by the planning once it has planned; then the planning itself,
    // which goes first, so that its reads end before the parses' list goes.
    std::optional<shared::UsageReadList> parsing;
    std::optional<shared::UsageReadList> planning;

    // Parses file `i` ahead. Reading ahead takes the cores the turns being written leave idle,
    // and yields to their own reading. Once the parses held reach the budget, the files not
    // yet started are left to the turn; each reader may pass it by the one file it has in hand.
    void parse_ahead(std::size_t i) {
        if (stop.load() || held.load() >= options.budget_bytes) return;
        const core::log::PhaseLogBinding bound(phases);
        const core::log::PhaseTimer parsing_time("codex: parse ahead (summed over threads)");
        AheadFile& file = files[i];
        (void)shared::take_session_value_skips();
        file.parsed = parse_codex_rollout(file.path, file.file_uuid, index);
        file.oversized_values = shared::take_session_value_skips();
        if (*file.parsed) held.fetch_add(cx_held_bytes(**file.parsed));
        parsed.fetch_add(1);
        if (options.after_parse) options.after_parse(file.path);
    }
    // Ends the parsing: files not yet started are left to the turn.
    void halt() {
        stop.store(true);
        planning.reset();
        parsing.reset();
    }
    // The planning's work: what the turn would list and plan, from the cursors read before.
    void plan_and_parse() {
        const core::log::PhaseLogBinding bound(phases);
        std::vector<AheadFile> planned;
        {
            const core::log::PhaseTimer planning_time("codex: plan ahead");
            std::vector<fs::path> list = collect_codex_rollout_files(home);
            index = build_codex_thread_index(list);
            std::vector<std::optional<FileOutcome>> outcomes;
            outcomes.reserve(list.size());
            for (const fs::path& path : list) {
                if (stop.load()) return;
                FilePlan plan;
                plan.path = path;
                if (auto made = plan_codex_file(nullptr, plan, cursors, index); !made) plan.failure = made.error();
                seen.push_back(cx_seen_entry(plan));
                // A held-back file is judged again at the turn: what it waits for may have come.
                outcomes.push_back(plan.failure || (plan.done && plan.done->deferred) ? std::nullopt : plan.done);
                if (plan.done || plan.failure) continue;
                planned.push_back({plan.path, plan.key, plan.modified, plan.size, plan.file_uuid, std::nullopt, 0});
            }
            listed = std::move(list);
            decided = std::move(outcomes);
            planned_whole = true;
        }
        files = std::move(planned);
        std::vector<std::uint64_t> sizes;
        sizes.reserve(files.size());
        for (const AheadFile& file : files) sizes.push_back(file.size);
        // No writer takes these in turn: every file may be read ahead, by `threads` readers
        // at most, after the reading of the turns being written. They go in list order, the
        // order the turn writes them: when the budget stops them, the turn starts on files
        // already parsed while its readers parse the rest.
        shared::UsageReadLimits limits;
        limits.ahead_files = files.size();
        limits.ahead_bytes = std::numeric_limits<std::uint64_t>::max();
        limits.readers = std::max<std::size_t>(1, options.threads);
        limits.urgent = false;
        limits.in_list_order = true;
        parsing.emplace(
            std::move(sizes), [this](std::size_t i) { parse_ahead(i); }, limits);
    }
};

namespace {

// Only a continuation page reads other files while it is parsed (the totals of its thread's
// earlier pages), and a page whose baseline failed is marked invalid.
bool cx_parse_reads_only_its_file(const CodexRolloutSummary& summary) {
    return summary.lineage.kind == CodexLineage::Kind::Root || summary.lineage.kind == CodexLineage::Kind::Child;
}

// Hands the turn's plans the parses made ahead that are still what a parse now would give:
// the file has the time and size it was parsed at, and either it read no other file or no
// file of the list changed at all. The rest is parsed at the turn.
void take_parsed_ahead(PreparedCodexImport::State& ahead, std::vector<FilePlan>& plans) {
    bool list_unchanged = ahead.seen.size() == plans.size();
    for (std::size_t i = 0; list_unchanged && i < plans.size(); ++i)
        list_unchanged = ahead.seen[i] == cx_seen_entry(plans[i]);
    std::unordered_map<std::string_view, PreparedCodexImport::State::AheadFile*> by_key;
    for (auto& file : ahead.files)
        if (file.parsed && *file.parsed) by_key.emplace(file.key, &file);
    for (FilePlan& plan : plans) {
        if (plan.done || plan.failure) continue;
        auto found = by_key.find(plan.key);
        if (found == by_key.end()) continue;
        auto& file = *found->second;
        if (file.modified != plan.modified || file.size != plan.size || file.file_uuid != plan.file_uuid) continue;
        if (!list_unchanged && !cx_parse_reads_only_its_file(**file.parsed)) continue;
        plan.parsed = std::move(*file.parsed);
        plan.oversized_values = file.oversized_values;
        ++ahead.taken;
    }
    // What the turn did not take is freed before the rows are written.
    ahead.files.clear();
}

// The prices, as the writer would look them up, of every model the entries parsed ahead name.
Result<PriceCache> codex_known_prices(database::DatabaseHandle& db, const std::vector<FilePlan>& plans) {
    std::vector<std::string_view> models;
    for (const FilePlan& plan : plans) {
        if (plan.done || plan.failure || !plan.parsed || !*plan.parsed) continue;
        const CodexRolloutSummary& summary = **plan.parsed;
        if (!summary.billable) continue;
        for (const auto* list : {&summary.entries, &summary.record_entries})
            for (const CodexUsageEntry& e : *list)
                if ((models.empty() || models.back() != e.model) &&
                    std::find(models.begin(), models.end(), e.model) == models.end())
                    models.push_back(e.model);
    }
    PriceCache known;
    if (models.empty()) return known;
    auto lock = db.lock();
    if (!lock) return std::unexpected(std::move(lock).error()); // already "Mutex lock failed: ..."
    for (std::string_view model : models)
        known.emplace(std::string(model),
                      database::lookup_model_prices(lock->conn(), normalize_codex_model_name(std::string(model))));
    return known;
}

// The run's files with what the first pass learnt of each, and the thread index they were
// planned against.
struct PlannedRun {
    std::vector<FilePlan> plans;
    CodexThreadIndex index;
};

// Lists the rollouts (or takes over the list made ahead), loads the cursors and plans every
// file: what needs no parse is decided here.
Result<PlannedRun> plan_codex_run(database::DatabaseHandle& db, const fs::path& codex_home,
                                  PreparedCodexImport::State* ahead) {
    // A turn planned ahead as a whole takes over the run's list and thread index, made as the
    // run began (a rollout created after that is read by the next run, as one created after
    // this turn's own listing would be), and the cursors read then: the importers before the
    // turn write no Codex cursor.
    const bool taken_over = ahead != nullptr && ahead->planned_whole;
    core::log::PhaseTimer listing("codex: file list and thread index");
    std::vector<fs::path> files;
    CodexThreadIndex index;
    if (taken_over) {
        files = std::move(ahead->listed);
        index = std::move(ahead->index);
    } else {
        files = collect_codex_rollout_files(codex_home);
        index = build_codex_thread_index(files);
    }
    listing.stop();
    core::log::PhaseTimer loading("codex: cursors");
    RunCursors cursors = taken_over ? std::move(ahead->cursors) : TRY(preload_cursors(db, codex_home));
    loading.stop();
    core::log::PhaseTimer planning("codex: plan");

    std::vector<FilePlan> plans(files.size());
    // The files decided ahead are looked at again now, on the reading threads too.
    std::vector<std::optional<decltype(platform::file_stamp(files[0]))>> stamps(files.size());
    if (taken_over) {
        const std::size_t slices = std::min(files.size(), platform::reading_pool().threads() + 1);
        platform::WorkGroup stating;
        for (std::size_t s = 0; s < slices; ++s)
            stating.run(
                [&, s] {
                    for (std::size_t i = files.size() * s / slices; i < files.size() * (s + 1) / slices; ++i)
                        if (ahead->decided[i]) stamps[i].emplace(platform::file_stamp(files[i]));
                },
                true);
        stating.wait();
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        plans[i].path = files[i];
        // A file decided ahead whose time and size have not moved since is decided alike.
        if (taken_over && ahead->decided[i]) {
            const auto& stamp = *stamps[i];
            if (stamp && stamp->kind == platform::FileStamp::Kind::regular) {
                const auto& [key, modified, size] = ahead->seen[i];
                if (database::modified_nanos(stamp->modified) == modified && stamp->size == size) {
                    FilePlan& plan = plans[i];
                    plan.key = key;
                    plan.modified = modified;
                    plan.size = size;
                    plan.done = std::move(ahead->decided[i]);
                    continue;
                }
            }
        }
        if (auto planned = plan_codex_file(&db, plans[i], cursors, index); !planned) plans[i].failure = planned.error();
    }
    if (ahead) take_parsed_ahead(*ahead, plans);
    planning.stop();
    return PlannedRun{std::move(plans), std::move(index)};
}

// Writes the files in list order as their parses come in, gathered into groups of up to
// kGroupRows rows; the outcome of each file, in the list's order.
std::vector<Result<FileOutcome>> write_codex_run(database::DatabaseHandle& db, std::vector<FilePlan>& plans,
                                                 const CodexThreadIndex& index, TurnParses& turn_parses,
                                                 PriceCache& prices) {
    std::vector<Result<FileOutcome>> outcomes(plans.size(), FileOutcome{});
    {
        // Files ready to write are gathered into groups of up to kGroupRows rows; a group is
        // written once it is full and before the outcomes are read.
        std::vector<std::optional<PreparedFile>> prepared(plans.size());
        std::vector<FilePlan*> group_plans;
        std::vector<PreparedFile*> group_files;
        std::vector<Result<FileOutcome>*> group_outcomes;
        std::size_t group_rows = 0;
        const auto flush = [&] {
            if (!group_files.empty()) write_codex_group(db, group_plans, group_files, group_outcomes, prices);
            // The written files' parses are freed on a reader while this thread goes on.
            auto spent = std::make_shared<std::vector<PreparedFile>>();
            spent->reserve(group_plans.size());
            for (FilePlan* p : group_plans) {
                auto& slot = prepared[static_cast<std::size_t>(p - plans.data())];
                spent->push_back(std::move(*slot));
                slot.reset();
            }
            if (!spent->empty()) shared::free_on_reader(std::move(spent));
            group_plans.clear();
            group_files.clear();
            group_outcomes.clear();
            group_rows = 0;
        };
        for (std::size_t i = 0; i < plans.size(); ++i) {
            FilePlan& plan = plans[i];
            std::optional<TurnParses::Ready> taken;
            {
                const core::log::PhaseTimer waiting("codex: parse wait at its turn");
                taken = turn_parses.take(plan);
            }
            if (plan.failure) {
                outcomes[i] = std::unexpected(*plan.failure);
                continue;
            }
            if (plan.done) {
                outcomes[i] = *plan.done;
                continue;
            }
            auto ready = taken ? std::move(*taken) : prepare_codex_file(plan, index, nullptr);
            if (!ready) {
                outcomes[i] = std::unexpected(ready.error());
                continue;
            }
            if (auto* decided = std::get_if<FileOutcome>(&*ready)) {
                outcomes[i] = *decided;
                continue;
            }
            prepared[i] = std::move(std::get<PreparedFile>(*ready));
            group_plans.push_back(&plan);
            group_files.push_back(&*prepared[i]);
            group_outcomes.push_back(&outcomes[i]);
            group_rows += prepared[i]->rows.size();
            if (group_rows >= kGroupRows) flush();
        }
        flush();
    }
    return outcomes;
}

// The files' outcomes counted into the run's result, each failure and oversized line logged
// and listed.
void count_codex_outcomes(const std::vector<FilePlan>& plans, const std::vector<Result<FileOutcome>>& outcomes,
                          SessionSyncResult& result) {
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const FilePlan& plan = plans[i];
        database::bump(result.files_scanned);
        if (plan.oversized_values > 0) {
            const std::string count = std::to_string(plan.oversized_values);
            const std::string text = core::text::path_to_utf8(plan.path) + ": " + count +
                                     " 行超出会话解析预算，已跳过 (" + count +
                                     " line(s) past the session parse budget skipped)";
            cx_log()->warn("[CODEX-SYNC] {}", text);
            result.errors.push_back(text);
        }
        const Result<FileOutcome>& outcome = outcomes[i];
        if (!outcome) {
            const std::string text =
                "Codex 会话文件解析失败 " + core::text::path_to_utf8(plan.path) + ": " + outcome.error().display();
            cx_log()->warn("[CODEX-SYNC] {}", text);
            result.errors.push_back(text);
            continue;
        }
        database::bump(result.imported, outcome->imported);
        database::bump(result.skipped, outcome->skipped);
        database::bump(result.suspected_duplicates, outcome->suspected);
        if (outcome->deferred) database::bump(result.deferred_files);
    }
}

Result<SessionSyncResult> import_codex_files(database::DatabaseHandle& db, const fs::path& codex_home,
                                             PreparedCodexImport::State* ahead) {
    PlannedRun run = TRY(plan_codex_run(db, codex_home, ahead));
    std::vector<FilePlan>& plans = run.plans;
    // The prices of the models the files parsed ahead name, looked up once here so that the
    // readers cost those rows; the writer looks up any other model as it meets it.
    core::log::PhaseTimer pricing("codex: prices");
    const PriceCache known = TRY(codex_known_prices(db, plans));
    PriceCache prices = known;
    pricing.stop();
    // What was not parsed ahead is parsed while the files before it are written.
    TurnParses turn_parses(plans, run.index, known);
    // A first import of many rollouts writes with the unread request-log indexes dropped.
    std::uint64_t unread_bytes = 0;
    for (const FilePlan& plan : plans)
        if (!plan.done && !plan.failure) unread_bytes += plan.size;
    core::log::PhaseTimer dropping("codex: bulk begin");
    database::RequestLogBulkImport bulk =
        TRY(database::RequestLogBulkImport::begin(db, unread_bytes / database::kBulkImportBytesPerRow, true));
    dropping.stop();

    core::log::PhaseTimer writing("codex: prepare and insert");
    const std::vector<Result<FileOutcome>> outcomes = write_codex_run(db, plans, run.index, turn_parses, prices);
    writing.stop();
    core::log::PhaseTimer finishing("codex: bulk finish");
    SessionSyncResult result;
    if (auto rebuilt = bulk.finish(); !rebuilt) {
        cx_log()->warn("[CODEX-SYNC] {}", rebuilt.error().display());
        result.errors.push_back(rebuilt.error().display());
    }
    count_codex_outcomes(plans, outcomes, result);
    finishing.stop();
    if (result.imported != 0)
        cx_log()->info("[CODEX-SYNC] 同步完成: 导入 {} 条, 跳过 {} 条, deferred {} 个, 扫描 {} 个文件", result.imported,
                       result.skipped, result.deferred_files, result.files_scanned);
    return result;
}

} // namespace

Result<SessionSyncResult> import_codex_session_usage(database::DatabaseHandle& db, const fs::path& codex_home) {
    return import_codex_files(db, codex_home, nullptr);
}

PreparedCodexImport::PreparedCodexImport(std::unique_ptr<State> state) : m_state(std::move(state)) {}

PreparedCodexImport::~PreparedCodexImport() { m_state->halt(); }

Result<SessionSyncResult> PreparedCodexImport::import(database::DatabaseHandle& db) {
    core::log::PhaseTimer halting("codex: parse ahead halt");
    m_state->halt();
    halting.stop();
    return import_codex_files(db, m_state->home, m_state.get());
}

std::size_t PreparedCodexImport::parsed_ahead() const { return m_state->parsed.load(); }
std::size_t PreparedCodexImport::taken_at_turn() const { return m_state->taken; }

std::unique_ptr<PreparedCodexImport>
prepare_codex_session_usage(database::DatabaseHandle& db, const fs::path& codex_home, CodexPrepareOptions options) {
    auto state = std::make_unique<PreparedCodexImport::State>();
    state->home = codex_home;
    state->options = std::move(options);
    // Without its cursors nothing is parsed ahead; the turn reports the failure.
    auto cursors = preload_cursors(db, codex_home);
    if (!cursors) return std::make_unique<PreparedCodexImport>(std::move(state));
    // The listing and the plans (a few metadata reads per file) are made by a reader too: the
    // importers before the turn start at once.
    PreparedCodexImport::State* shared_state = state.get();
    shared_state->cursors = std::move(*cursors);
    shared_state->phases = core::log::bound_phase_log();
    shared::UsageReadLimits limits;
    limits.urgent = false;
    state->planning.emplace(
        std::vector<std::uint64_t>{0}, [shared_state](std::size_t) { shared_state->plan_and_parse(); }, limits);
    return std::make_unique<PreparedCodexImport>(std::move(state));
}

Result<SessionSyncResult> import_codex_session_usage(database::DatabaseHandle& db) {
    return import_codex_session_usage(db, codex::get_codex_config_dir());
}

Result<void> reset_codex_session_usage(database::DatabaseHandle& db, const fs::path& codex_home) {
    {
        // A poisoned connection's error already reads "Mutex lock failed: ...".
        auto lock = TRY(db.lock());
        database::Connection& conn = lock.conn();
        // A savepoint, so that a caller's transaction around the reset takes it in.
        database::Savepoint reset(conn, "reset_codex_usage");
        if (auto r = reset.begin(); !r)
            return std::unexpected(database::db_error("开启 Codex 重建事务失败: ", r.error()));
        TRY_VOID(database::purge_codex_usage_rows(conn, codex_home));
        if (auto r = reset.release(); !r)
            return std::unexpected(database::db_error("提交 Codex 重建事务失败: ", r.error()));
    }
    clear_codex_sync_cache();
    return {};
}

Result<SessionSyncResult> rebuild_codex_usage(database::DatabaseHandle& db, const fs::path& codex_home) {
    TRY_VOID(database::create_db_safety_backup(db));
    TRY_VOID(reset_codex_session_usage(db, codex_home));
    return import_codex_session_usage(db, codex_home);
}

} // namespace quvix::clients::codex::usage
