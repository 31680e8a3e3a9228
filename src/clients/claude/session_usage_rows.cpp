#include "clients/claude/session_usage_rows.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <spdlog/spdlog.h>

#include "database/database.h"
#include "database/session_ledger.h"
#include "database/session_rows.h"

namespace quvix::clients::claude::session_usage_detail {

namespace {

constexpr std::string_view kSource = "session_log";

enum class RowOutcome : std::uint8_t { Imported, Skipped };

Result<database::Statement*> claude_usage_cached(database::Connection& conn, std::optional<database::Statement>& slot,
                                                 std::string_view sql, std::string_view failure) {
    if (!slot) {
        auto stmt = conn.prepare(sql);
        if (!stmt) return std::unexpected(database::db_error(failure, stmt.error()));
        slot = std::move(*stmt);
    }
    slot->reset();
    return &*slot;
}

CostTexts claude_response_cost_texts(database::Connection& conn, const ClaudeResponseUsage& usage, PriceCache& prices) {
    auto it = prices.find(usage.model);
    if (it == prices.end()) it = prices.emplace(usage.model, database::lookup_model_prices(conn, usage.model)).first;
    return claude_cost_texts_of(usage, it->second);
}

// The insert of `rows` responses in one statement. What every row has in common is written
// into the statement: a row binds only its own values, kInsertParams of them.
constexpr int kInsertParams = 15;
std::string claude_usage_insert_sql(int rows) {
    static_assert(kSource == "session_log");
    return database::session_rows_insert_sql(database::kSessionRowColumns,
                                             "(?1, '_session', 'claude', ?2, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                                             "?11, ?12, ?13, 200, NULL, ?14, 'session_log', 1, '1.0', ?15, "
                                             "'session_log')",
                                             kInsertParams, static_cast<std::size_t>(rows));
}

// Binds one ready response as row `row` of an insert. Texts are bound without a copy: each
// lives until the insert has run, and the statement's bindings are cleared before its next use.
database::SqlResult<void> claude_usage_bind_row(database::Statement& insert, int row, const ClaudeResponseUsage& usage,
                                                const CostTexts& cost) {
    using database::BorrowedText;
    const ClaudeResponseUsage::Ready& ready = *usage.ready;
    const int b = row * kInsertParams;
    database::SqlResult<void> bound;
    const auto put = [&](int i, const auto& value) {
        if (bound) bound = insert.bind(b + i, value);
    };
    put(1, BorrowedText{ready.request_id});
    put(2, BorrowedText{usage.model});
    put(3, std::int64_t{usage.counts.input});
    put(4, std::int64_t{usage.counts.output});
    put(5, std::int64_t{usage.counts.cache_read});
    put(6, std::int64_t{usage.counts.cache_creation});
    put(7, BorrowedText{cost.input});
    put(8, BorrowedText{cost.output});
    put(9, BorrowedText{cost.cache_read});
    put(10, BorrowedText{cost.cache_creation});
    put(11, BorrowedText{cost.total});
    put(12, ready.timing.latency_ms);
    put(13, ready.timing.first_token_ms);
    put(14, usage.session_id ? std::optional<BorrowedText>(BorrowedText{*usage.session_id}) : std::nullopt);
    put(15, ready.created_at);
    return bound;
}

// Inserts one response unless a row has its id: whether it did.
Result<bool> claude_usage_insert_one(database::Connection& conn, ClaudeRowStatements& cached,
                                     const ClaudeResponseUsage& usage, PriceCache& prices) {
    const ClaudeResponseUsage::Ready& ready = *usage.ready;
    const CostTexts own_cost = ready.cost ? CostTexts{} : claude_response_cost_texts(conn, usage, prices);
    static const std::string sql = claude_usage_insert_sql(1);
    database::Statement* insert = TRY(claude_usage_cached(conn, cached.insert, sql, "插入会话日志失败: "));
    auto added = claude_usage_bind_row(*insert, 0, usage, ready.cost ? *ready.cost : own_cost);
    if (added) added = insert->run();
    if (!added) return std::unexpected(database::db_error("插入会话日志失败: ", added.error()));
    return conn.changes() > 0;
}

// The rest of a response's writing once its insert found a row under its id (or was not
// tried): the stored row is kept, completed or replaced as the response's own values say.
Result<RowOutcome> claude_usage_settle_recorded(database::Connection& conn, ClaudeRowStatements& cached,
                                                const ClaudeResponseUsage& usage, PriceCache& prices) {
    database::UsageDuplicateChecks& checks = cached.checks;
    const ClaudeResponseUsage::Ready& ready = *usage.ready;
    const std::string& request_id = ready.request_id;
    const ResponseTimingResult& timing = ready.timing;
    const database::UsageEntry entry{"claude",
                                     kSource,
                                     usage.model,
                                     ready.created_at,
                                     usage.counts.input,
                                     usage.counts.output,
                                     usage.counts.cache_read,
                                     usage.counts.cache_creation};
    const auto insert_row = [&] { return claude_usage_insert_one(conn, cached, usage, prices); };
    database::Statement* stmt =
        TRY(claude_usage_cached(conn, cached.existing,
                                "SELECT COALESCE(data_source, 'proxy'), output_tokens, latency_ms, "
                                "first_token_ms\n"
                                "         FROM proxy_request_logs WHERE request_id = ?1",
                                "查询已入库的会话日志失败: "));
    const auto query_failed = [](const database::SqlError& e) {
        return std::unexpected(database::db_error("查询已入库的会话日志失败: ", e));
    };
    if (auto b = stmt->bind(1, request_id); !b) return query_failed(b.error());
    auto row = stmt->step();
    if (!row) return query_failed(row.error());

    if (!*row) {
        if (TRY(checks.proxy_row_duplicates_entry(entry))) return RowOutcome::Skipped;
        return TRY(insert_row()) ? RowOutcome::Imported : RowOutcome::Skipped;
    }

    const std::string source = stmt->text_or_empty(0);
    if (source != kSource) return RowOutcome::Skipped;
    const std::int64_t stored_output = stmt->integer_or_zero(1);
    const std::int64_t stored_latency = stmt->integer_or_zero(2);
    const std::optional<std::int64_t> stored_first =
        stmt->is_null(3) ? std::nullopt : std::optional<std::int64_t>(stmt->integer_or_zero(3));
    stmt->reset();
    const std::int64_t latency = std::max(stored_latency, timing.latency_ms);
    const std::optional<std::int64_t> first = stored_first ? stored_first : timing.first_token_ms;

    if (stored_output >= std::int64_t{usage.counts.output}) {
        if (latency == stored_latency && first.has_value() == stored_first.has_value()) return RowOutcome::Skipped;
        auto updated = conn.execute("UPDATE proxy_request_logs SET latency_ms = ?1, first_token_ms = ?2\n"
                                    "             WHERE request_id = ?3",
                                    latency, first, request_id);
        if (!updated) return std::unexpected(database::db_error("更新会话日志耗时失败: ", updated.error()));
        return RowOutcome::Imported;
    }
    // The stored row came from an unfinished response.
    if (TRY(checks.proxy_row_duplicates_entry(entry))) {
        auto removed = conn.execute("DELETE FROM proxy_request_logs WHERE request_id = ?1", request_id);
        if (!removed) return std::unexpected(database::db_error("删除重复的会话日志失败: ", removed.error()));
        return RowOutcome::Imported;
    }
    const CostTexts cost = claude_response_cost_texts(conn, usage, prices);
    auto completed =
        conn.execute("UPDATE proxy_request_logs SET\n"
                     "            input_tokens = ?1, output_tokens = ?2, cache_read_tokens = ?3,\n"
                     "            cache_creation_tokens = ?4, input_cost_usd = ?5, output_cost_usd = ?6,\n"
                     "            cache_read_cost_usd = ?7, cache_creation_cost_usd = ?8, "
                     "total_cost_usd = ?9,\n"
                     "            latency_ms = ?10, first_token_ms = ?11\n"
                     "         WHERE request_id = ?12",
                     std::int64_t{usage.counts.input}, std::int64_t{usage.counts.output},
                     std::int64_t{usage.counts.cache_read}, std::int64_t{usage.counts.cache_creation}, cost.input,
                     cost.output, cost.cache_read, cost.cache_creation, cost.total, latency, first, request_id);
    if (!completed) return std::unexpected(database::db_error("补全会话日志失败: ", completed.error()));
    return RowOutcome::Imported;
}

Result<RowOutcome> claude_usage_write_response(database::Connection& conn, ClaudeRowStatements& cached,
                                               const ClaudeResponseUsage& usage, PriceCache& prices) {
    // Every response of a file read comes ready.
    if (!usage.ready) return std::unexpected(AppError::message("session usage row not prepared"));
    // Without any proxy row for the client, a response not yet recorded is simply inserted:
    // the insert itself finds out whether its row exists, which saves a lookup per new row.
    if (!TRY(cached.checks.proxy_rows_exist("claude")) && TRY(claude_usage_insert_one(conn, cached, usage, prices)))
        return RowOutcome::Imported;
    return claude_usage_settle_recorded(conn, cached, usage, prices);
}

// Counts a written row in its file's outcome. A row that failed is passed over, unless the
// failure ended the transaction.
Result<void> claude_usage_count_row(database::Connection& conn, const std::string& id,
                                    const Result<RowOutcome>& written, FileOutcome& outcome) {
    if (!written) {
        claude_usage_log()->warn("[SESSION-SYNC] 插入失败 (session:{}): {}", id, written.error().display());
        if (!conn.in_transaction()) return std::unexpected(written.error());
        database::bump(outcome.skipped);
    } else if (*written == RowOutcome::Imported) {
        database::bump(outcome.imported);
    } else {
        database::bump(outcome.skipped);
    }
    return {};
}

// One response's row, counted into its file's outcome. A failing row is passed over; an error
// comes back only when the failure ended the whole transaction.
Result<void> claude_usage_write_row(database::Connection& conn, ClaudeRowStatements& checks, const std::string& id,
                                    const ClaudeResponseUsage& usage, PriceCache& prices, FileOutcome& outcome) {
    auto written = claude_usage_write_response(conn, checks, usage, prices);
    checks.reset();
    return claude_usage_count_row(conn, id, written, outcome);
}

// The cursor of a file whose rows are written: where its reading stopped, with the time of the

std::array<std::uint64_t, 3> claude_usage_id_order(std::string_view id) {
    std::array<std::uint64_t, 3> words{};
    for (std::size_t i = 0; i < 24; ++i)
        words[i / 8] = (words[i / 8] << 8) | (i < id.size() ? static_cast<unsigned char>(id[i]) : 0u);
    return words;
}

// The order of the texts (bytes compared unsigned, a prefix first).
bool claude_usage_id_before(const ChunkRow& a, const ChunkRow& b) {
    for (std::size_t i = 0; i < a.order.size(); ++i)
        if (a.order[i] != b.order[i]) return a.order[i] < b.order[i];
    return a.request_id < b.request_id;
}

// Rows of a chunk inserted by one statement: SQLite then opens the cursors of the table and
// its indexes once for them all, and puts each row beside the one before it instead of
// seeking from the root for every row.
constexpr std::size_t kInsertBatch = 32;

// A chunk's rows were made on the reading threads and go in id order, scattered over the
// chunk's files: their values sit in other cores' caches or in memory, and binding then
// inserting them would wait for each value in turn. The writer asks for a batch's rows two
// batches ahead and for their texts (which needs the rows) one batch ahead, so that the
// waits overlap the batches before.
void claude_usage_prefetch_rows(std::span<const ChunkRow> rows) {
    for (const ChunkRow& row : rows) {
        const auto* bytes = reinterpret_cast<const char*>(row.usage);
        for (std::size_t at = 0; at < sizeof(ClaudeResponseUsage); at += 64) __builtin_prefetch(bytes + at, 0, 2);
    }
}

void claude_usage_prefetch_text(const std::string& text) { __builtin_prefetch(text.data(), 0, 2); }

void claude_usage_prefetch_texts(std::span<const ChunkRow> rows) {
    for (const ChunkRow& row : rows) {
        const ClaudeResponseUsage& usage = *row.usage;
        __builtin_prefetch(row.request_id.data(), 0, 2);
        claude_usage_prefetch_text(usage.model);
        if (usage.session_id) claude_usage_prefetch_text(*usage.session_id);
        if (!usage.ready || !usage.ready->cost) continue;
        const CostTexts& cost = *usage.ready->cost;
        for (const std::string* text : {&cost.input, &cost.output, &cost.cache_read, &cost.cache_creation, &cost.total})
            claude_usage_prefetch_text(*text);
    }
}

// Writes `rows`, in their order, as claude_usage_write_row writes them one by one, with one
// statement for the inserts of a full batch. A row whose insert met a row under its id is then
// settled as alone. Should the statement fail, the rows it inserted may be left in the
// transaction: the caller rolls the chunk back.
Result<void> claude_usage_write_batch(database::Connection& conn, ClaudeRowStatements& cached,
                                      std::span<const ChunkRow> rows, PriceCache& prices,
                                      std::vector<Result<FileOutcome>>& outcomes) {
    const auto one_by_one = [&]() -> Result<void> {
        for (const ChunkRow& row : rows)
            TRY_VOID(claude_usage_write_row(conn, cached, *row.id, *row.usage, prices, *outcomes[row.file]));
        return {};
    };
    // With proxy rows for the client, every response is looked up before it is inserted.
    if (rows.size() != kInsertBatch) return one_by_one();
    if (auto proxy = cached.checks.proxy_rows_exist("claude"); !proxy || *proxy) return one_by_one();
    for (const ChunkRow& row : rows)
        if (!row.usage->ready) return one_by_one();
    // The rows the statement inserts are those given rowids past the table's last. A table whose
    // rowids reached the top gives new rows free rowids anywhere below it instead.
    std::int64_t last = 0;
    {
        auto stmt = claude_usage_cached(conn, cached.last_rowid, "SELECT max(rowid) FROM proxy_request_logs",
                                        "查询已入库的会话日志失败: ");
        if (!stmt) return one_by_one();
        auto stepped = (*stmt)->step();
        if (!stepped) return one_by_one();
        last = *stepped ? (*stmt)->integer_or_zero(0) : 0;
        (*stmt)->reset();
    }
    if (last > std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(kInsertBatch)) return one_by_one();
    // Only rows their reader could not price need texts of their own.
    std::array<std::optional<CostTexts>, kInsertBatch> own_costs;
    for (std::size_t i = 0; i < kInsertBatch; ++i)
        if (!rows[i].usage->ready->cost) own_costs[i] = claude_response_cost_texts(conn, *rows[i].usage, prices);
    static const std::string sql = claude_usage_insert_sql(kInsertBatch);
    database::Statement* insert = TRY(claude_usage_cached(conn, cached.insert_batch, sql, "插入会话日志失败: "));
    database::SqlResult<void> added;
    for (std::size_t i = 0; i < kInsertBatch && added; ++i) {
        const ClaudeResponseUsage& usage = *rows[i].usage;
        added = claude_usage_bind_row(*insert, static_cast<int>(i), usage,
                                      usage.ready->cost ? *usage.ready->cost : *own_costs[i]);
    }
    if (added) added = insert->run();
    insert->reset();
    if (!added) return std::unexpected(database::db_error("插入会话日志失败: ", added.error()));
    const bool all_inserted = conn.changes() == static_cast<std::int64_t>(kInsertBatch);
    for (std::size_t i = 0; i < kInsertBatch; ++i) {
        const ChunkRow& row = rows[i];
        FileOutcome& outcome = *outcomes[row.file];
        // Rows of one id are neighbours: the first of them is the one its insert could add.
        bool inserted = all_inserted;
        if (!inserted && (i == 0 || row.request_id != rows[i - 1].request_id)) {
            auto stmt = TRY(claude_usage_cached(conn, cached.rowid_of,
                                                "SELECT rowid FROM proxy_request_logs WHERE request_id = ?1",
                                                "查询已入库的会话日志失败: "));
            auto found = stmt->bind(1, row.request_id);
            auto stepped = found ? stmt->step() : database::SqlResult<bool>(std::unexpected(found.error()));
            if (!stepped) return std::unexpected(database::db_error("查询已入库的会话日志失败: ", stepped.error()));
            inserted = *stepped && stmt->integer_or_zero(0) > last;
            stmt->reset();
        }
        if (inserted) {
            database::bump(outcome.imported);
            continue;
        }
        auto settled = claude_usage_settle_recorded(conn, cached, *row.usage, prices);
        cached.reset();
        TRY_VOID(claude_usage_count_row(conn, *row.id, settled, outcome));
    }
    return {};
}

} // namespace

Result<void> claude_usage_save_cursor(database::Connection& conn, const FileRead& read, const SyncCursor* cursor) {
    if (read.pin) return database::save_tail_cursor(conn, read.key, read.mtime, read.pin->first, read.pin->second);
    const std::int64_t cursor_time = read.outcome.read_error ? (cursor ? cursor->last_modified : 0) : read.mtime;
    return database::save_tail_cursor(conn, read.key, cursor_time, read.offset, read.window_fingerprint);
}

Result<FileOutcome> claude_usage_write_file(database::Connection& conn, ClaudeRowStatements& checks,
                                            const FileRead& read, const SyncCursor* cursor, PriceCache& prices,
                                            bool savepoint) {
    if (read.unchanged) return FileOutcome{};
    FileOutcome outcome = read.outcome;
    if (read.pin) {
        TRY_VOID(claude_usage_save_cursor(conn, read, cursor));
        return outcome;
    }
    // Under its savepoint a file whose cursor cannot be saved leaves none of its rows; a failure
    // that ended the whole transaction took the savepoint with it.
    std::optional<database::Savepoint> file_rows;
    if (savepoint) {
        file_rows.emplace(conn, "claude_session_file");
        if (auto begun = file_rows->begin(); !begun)
            return std::unexpected(database::db_error("启动会话用量导入事务失败: ", begun.error()));
    }
    for (const auto& [id, usage] : read.scan.usages) {
        if (!claude_usage_has_tokens(usage)) continue;
        // A failure that ended the whole transaction took the file's earlier rows with it;
        // going on would commit its later rows and its cursor on their own.
        TRY_VOID(claude_usage_write_row(conn, checks, id, usage, prices, outcome));
    }
    TRY_VOID(claude_usage_save_cursor(conn, read, cursor));
    if (!file_rows) return outcome;
    if (auto released = file_rows->release(); !released)
        return std::unexpected(database::db_error("提交会话用量导入事务失败: ", released.error()));
    return outcome;
}

void claude_usage_chunk_rows(const ClaudeFileReads& reads, std::vector<ChunkRow>& rows) {
    rows.clear();
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const Result<FileRead>& read = *reads[i];
        if (!read || read->unchanged || read->pin) continue;
        for (const auto& [id, usage] : read->scan.usages) {
            if (!claude_usage_has_tokens(usage)) continue;
            const std::string_view request_id =
                usage.ready ? std::string_view(usage.ready->request_id) : std::string_view();
            rows.push_back({request_id, &id, &usage, i, claude_usage_id_order(request_id)});
        }
    }
    std::stable_sort(rows.begin(), rows.end(), claude_usage_id_before);
}

Result<void> claude_usage_write_rows(database::Connection& conn, ClaudeRowStatements& statements,
                                     std::span<const ChunkRow> rows, PriceCache& prices,
                                     std::vector<Result<FileOutcome>>& outcomes) {
    const auto batch_at = [&](std::size_t at) { return rows.subspan(at, std::min(kInsertBatch, rows.size() - at)); };
    for (std::size_t at = 0; at < std::min(rows.size(), 2 * kInsertBatch); at += kInsertBatch)
        claude_usage_prefetch_rows(batch_at(at));
    if (!rows.empty()) claude_usage_prefetch_texts(batch_at(0));
    for (std::size_t at = 0; at < rows.size(); at += kInsertBatch) {
        const std::span<const ChunkRow> batch = batch_at(at);
        if (at + kInsertBatch < rows.size()) claude_usage_prefetch_texts(batch_at(at + kInsertBatch));
        if (at + 2 * kInsertBatch < rows.size()) claude_usage_prefetch_rows(batch_at(at + 2 * kInsertBatch));
        TRY_VOID(claude_usage_write_batch(conn, statements, batch, prices, outcomes));
    }
    return {};
}

} // namespace quvix::clients::claude::session_usage_detail
