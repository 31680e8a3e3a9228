#include "clients/claude/session_usage_rows.h"

#include <algorithm>
#include <memory>
#include <optional>

#include <spdlog/spdlog.h>

#include "database/database.h"
#include "database/request_log_bulk.h"

namespace quvix::clients::claude::session_usage_detail {

namespace {

CostTexts claude_response_cost_texts(database::SessionRowWriter& writer, const ClaudeResponseUsage& usage,
                                     PriceCache& prices) {
    auto it = prices.find(usage.model);
    if (it == prices.end()) it = prices.emplace(usage.model, writer.model_prices(usage.model)).first;
    return claude_cost_texts_of(usage, it->second);
}

// The writer's row of one ready response, its texts the read's: a response its reader could
// not price is priced here, its costs kept with the pricing until the writer has inserted it.
database::SessionRowView claude_session_row(database::SessionRowWriter& writer, const ClaudeResponseUsage& usage,
                                            ClaudeRowPricing& pricing) {
    const ClaudeResponseUsage::Ready& ready = *usage.ready;
    database::SessionRowView row;
    row.request_id = ready.request_id;
    row.provider_id = "_session";
    row.model = usage.model;
    row.counts = usage.counts;
    if (ready.cost) {
        row.cost = &*ready.cost;
    } else {
        row.cost = &pricing.own_costs.emplace_back(claude_response_cost_texts(writer, usage, pricing.prices));
    }
    row.latency_ms = ready.timing.latency_ms;
    row.first_token_ms = ready.timing.first_token_ms;
    if (usage.session_id) row.session_id = *usage.session_id;
    row.created_at = ready.created_at;
    return row;
}

void claude_usage_warn_row(std::string_view request_id, const AppError& error) {
    claude_usage_log()->warn("[SESSION-SYNC] 插入失败 ({}): {}", request_id, error.display());
}

// One response's row into the writer. A failing row is passed over; an error comes back only
// when the failure ended the whole transaction.
Result<void> claude_usage_add_row(database::SessionRowWriter& writer, const std::string& id,
                                  const ClaudeResponseUsage& usage, ClaudeRowPricing& pricing) {
    // Every response of a file read comes ready.
    if (!usage.ready) {
        claude_usage_warn_row("session:" + id, AppError::message("session usage row not prepared"));
        writer.skip();
        return {};
    }
    auto added = writer.add_borrowed(claude_session_row(writer, usage, pricing));
    if (!added) return std::unexpected(added.error());
    return {};
}

// The held rows in, each row passed over since `failed_before` logged, and what the rows
// added since `before` counted.
Result<FileOutcome> claude_usage_flush(database::SessionRowWriter& writer, const database::SessionSyncResult& before,
                                       std::size_t failed_before) {
    auto flushed = writer.flush();
    const std::vector<database::SessionRowFailed>& failed = writer.failed_rows();
    for (std::size_t i = failed_before; i < failed.size(); ++i)
        claude_usage_warn_row(failed[i].request_id, failed[i].error);
    if (!flushed) return std::unexpected(flushed.error());
    FileOutcome counted;
    counted.imported = writer.counts().imported - before.imported;
    counted.skipped = writer.counts().skipped - before.skipped;
    return counted;
}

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

// Rows of a chunk written 32 at a time, as the writer inserts them.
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

} // namespace

void ClaudeRowHook::ended(database::Connection& conn, bool) {
    if (database::RequestLogDedupMemory* memory = database::request_log_dedup_memory()) memory->own_work_settled(conn);
}

Result<void> claude_usage_save_cursor(database::SessionRowWriter& writer, const FileRead& read,
                                      const SyncCursor* cursor) {
    database::SessionCursorRow row;
    row.key = read.key;
    row.last_modified = read.mtime;
    if (read.pin) {
        row.last_byte_offset = read.pin->first;
        row.last_tail_fingerprint = read.pin->second;
    } else {
        row.last_modified = read.outcome.read_error ? (cursor ? cursor->last_modified : 0) : read.mtime;
        row.last_byte_offset = read.offset;
        row.last_tail_fingerprint = read.window_fingerprint;
    }
    return writer.save_cursor(row);
}

Result<FileOutcome> claude_usage_write_file(database::SessionRowWriter& writer, const FileRead& read,
                                            const SyncCursor* cursor, ClaudeRowPricing& pricing, bool savepoint) {
    if (read.unchanged) return FileOutcome{};
    FileOutcome outcome = read.outcome;
    if (read.pin) {
        TRY_VOID(claude_usage_save_cursor(writer, read, cursor));
        return outcome;
    }
    // Under its savepoint a file whose cursor cannot be saved leaves none of its rows; a failure
    // that ended the whole transaction took the savepoint with it.
    std::unique_ptr<database::Savepoint> file_rows;
    if (savepoint) {
        file_rows = TRY(writer.savepoint("claude_session_file"));
        if (auto begun = file_rows->begin(); !begun)
            return std::unexpected(database::db_error("启动会话用量导入事务失败: ", begun.error()));
    }
    const database::SessionSyncResult before = writer.counts();
    const std::size_t failed_before = writer.failed_rows().size();
    pricing.own_costs.clear(); // the writer holds no row
    for (const auto& [id, usage] : read.scan.usages) {
        if (!claude_usage_has_tokens(usage)) continue;
        // A failure that ended the whole transaction took the file's earlier rows with it;
        // going on would commit its later rows and its cursor on their own.
        TRY_VOID(claude_usage_add_row(writer, id, usage, pricing));
    }
    const FileOutcome rows = TRY(claude_usage_flush(writer, before, failed_before));
    database::bump(outcome.imported, rows.imported);
    database::bump(outcome.skipped, rows.skipped);
    TRY_VOID(claude_usage_save_cursor(writer, read, cursor));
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

Result<void> claude_usage_write_rows(database::SessionRowWriter& writer, std::span<const ChunkRow> rows,
                                     ClaudeRowPricing& pricing, std::vector<Result<FileOutcome>>& outcomes) {
    const database::SessionSyncResult before = writer.counts();
    const std::size_t failed_before = writer.failed_rows().size();
    pricing.own_costs.clear(); // the writer holds no row
    const auto batch_at = [&](std::size_t at) { return rows.subspan(at, std::min(kInsertBatch, rows.size() - at)); };
    for (std::size_t at = 0; at < std::min(rows.size(), 2 * kInsertBatch); at += kInsertBatch)
        claude_usage_prefetch_rows(batch_at(at));
    if (!rows.empty()) claude_usage_prefetch_texts(batch_at(0));
    for (std::size_t at = 0; at < rows.size(); at += kInsertBatch) {
        if (at + kInsertBatch < rows.size()) claude_usage_prefetch_texts(batch_at(at + kInsertBatch));
        if (at + 2 * kInsertBatch < rows.size()) claude_usage_prefetch_rows(batch_at(at + 2 * kInsertBatch));
        for (const ChunkRow& row : batch_at(at)) TRY_VOID(claude_usage_add_row(writer, *row.id, *row.usage, pricing));
    }
    const FileOutcome counted = TRY(claude_usage_flush(writer, before, failed_before));
    for (Result<FileOutcome>& outcome : outcomes)
        if (outcome && !outcome->pinned_marker) {
            database::bump(outcome->imported, counted.imported);
            database::bump(outcome->skipped, counted.skipped);
            break;
        }
    return {};
}

} // namespace quvix::clients::claude::session_usage_detail
