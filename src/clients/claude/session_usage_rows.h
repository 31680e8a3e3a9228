#pragma once
// The request log's rows of read Claude Code responses, written through the shared row writer:
// a chunk's rows in the order of their request ids, or a file's rows under a savepoint of its
// own; the insert finds a response already recorded, which is then kept, completed or
// replaced as its own values say, and one the proxy logged itself is not counted twice. Part
// of the Claude usage import (session_usage.cpp), for its own files alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clients/claude/session_usage_read.h"
#include "core/result.h"
#include "database/session_rows.h"

namespace quvix::clients::claude::session_usage_detail {

// A chunk's reads in list order, each there once its read has run.
using ClaudeFileReads = std::vector<std::optional<Result<FileRead>>>;

// Claude Code's rows as they have always been written ("session_log"), with the wording of
// their failures.
inline constexpr database::SessionRowSource kClaudeRows{
    .app_type = "claude",
    .data_source = "session_log",
    .dedup = database::SessionRowDedup::insert_decides,
    .cost_multiplier = "1.0",
    .complete_unfinished = true,
    .on_failure = database::SessionRowFailure::skip_row,
    .insert_failure = "插入会话日志失败: ",
    .begin_failure = "启动会话用量导入事务失败: ",
    .commit_failure = "提交会话用量导入事务失败: ",
    .query_failure = "查询已入库的会话日志失败: ",
    .timing_failure = "更新会话日志耗时失败: ",
    .complete_failure = "补全会话日志失败: ",
    .remove_failure = "删除重复的会话日志失败: ",
};

// Tells the bulk import's memory, as a transaction ends, that the rows it wrote are its own.
class ClaudeRowHook final : public database::SessionRowHook {
  public:
    bool reads_log() const override { return false; }
    bool told_of_rows() const override { return false; }
    Result<bool> inserted(database::Connection&, const database::SessionRowView&) override { return false; }
    void ended(database::Connection& conn, bool committed) override;
};

// The prices looked up so far, and the costs worked out by the writing thread for responses
// their reader could not price: the writer holds rows that show them until its next flush.
struct ClaudeRowPricing {
    PriceCache& prices;
    std::deque<CostTexts> own_costs{};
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

// Writes one file's rows and cursor inside the writer's transaction. With `savepoint`, under
// a savepoint of its own so that a failing file leaves the others of the transaction alone;
// without, a failure leaves the file's rows in the transaction and the caller must roll the
// whole transaction back. `read` is left as it was, so a file can be written again.
Result<FileOutcome> claude_usage_write_file(database::SessionRowWriter& writer, const FileRead& read,
                                            const SyncCursor* cursor, ClaudeRowPricing& pricing, bool savepoint);

// The rows of a chunk's files to write, in the order of their request ids: consecutive
// inserts then meet the same pages of the id index, where file by file they land all over it.
// The order keeps the files' order among the rows of one id, so each id meets its rows as the
// file-by-file writing would. `rows` keeps its room from chunk to chunk.
void claude_usage_chunk_rows(const ClaudeFileReads& reads, std::vector<ChunkRow>& rows);

// Writes `rows` in their order, as a file's writing writes them one by one. A row that fails
// is passed over; an error comes back when a failure needs more than that, and the rows
// already inserted may be left in the transaction: the caller rolls the chunk back. The rows
// are counted together, into the first of `outcomes` that counts rows (only the run's sum
// reads them).
Result<void> claude_usage_write_rows(database::SessionRowWriter& writer, std::span<const ChunkRow> rows,
                                     ClaudeRowPricing& pricing, std::vector<Result<FileOutcome>>& outcomes);

// The cursor of a file whose rows are written: where its reading stopped, with the time of the
// file, or the cursor's own time after a read error (so that the rest is read again). A file
// changed from outside has its cursor at its end.
Result<void> claude_usage_save_cursor(database::SessionRowWriter& writer, const FileRead& read,
                                      const SyncCursor* cursor);

} // namespace quvix::clients::claude::session_usage_detail
