#include "clients/claude/session_usage.h"
#include "core/text/ascii.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "clients/claude/paths.h"
#include "clients/claude/session_usage_files.h"
#include "clients/claude/session_usage_line.h"
#include "clients/shared/session_budget.h"
#include "clients/shared/session_files.h"
#include <spdlog/spdlog.h>

#include "clients/shared/usage_pipeline.h"
#include "core/log/logging.h"
#include "core/log/phase_log.h"
#include "core/text/time.h"
#include "database/request_cost.h"
#include "database/request_log_bulk.h"
#include "platform/current_process.h"
#include "platform/work_pool.h"

namespace quvix::clients::claude {

namespace {

using database::CostDecimal;
using database::ModelPrices;
using database::SessionSyncResult;
using database::SyncCursor;
using database::TokenCounts;

constexpr std::int64_t kLookBehindBytes = 262'144;
constexpr int kMaxAttachmentHops = 32;
constexpr std::string_view kSource = "session_log";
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

auto claude_usage_log() { return core::log::log_target("quvix_lib::services::session_usage"); }

// The 128-bit value of a record's UUID: two spellings of one id are one key, and a file's
// thousands of records need no text of their own.
struct UuidKey {
    std::uint64_t high = 0, low = 0;
    bool operator==(const UuidKey&) const = default;
};

struct RecordNode {
    std::optional<std::int64_t> timestamp_ms;
    std::optional<UuidKey> parent;
    bool attachment = false;
};

struct ClaudeResponseTiming {
    std::optional<UuidKey> parent;
    bool first_block = false;
    std::optional<std::int64_t> thinking_start_ms;
    std::optional<std::int64_t> earliest_ms;
};

struct ResponseTimingResult {
    std::int64_t latency_ms = 0;
    std::optional<std::int64_t> first_token_ms;
};

struct CostTexts {
    std::string input = "0", output = "0", cache_read = "0", cache_creation = "0", total = "0";
};

struct ClaudeResponseUsage {
    std::string message_id;
    std::string model;
    std::optional<std::string> stop_reason;
    // The line's time in whole seconds, when it has one that reads as a time.
    std::optional<std::int64_t> timestamp_secs;
    std::optional<std::string> session_id;
    TokenCounts counts;
    // What its row is made of, worked out by the reading thread once the whole file is read
    // (the timing needs every line), so that the one writing thread only binds it.
    struct Ready {
        std::string request_id;
        ResponseTimingResult timing;
        std::int64_t created_at = 0;
        std::optional<CostTexts> cost; // absent when the reader did not know the model's prices
    };
    std::optional<Ready> ready;
};

// What one file's lines give its writer: each response's usage under its id, in the order the
// file first names them.
struct ClaudeFileScan {
    std::vector<std::pair<std::string, ClaudeResponseUsage>> usages;
    std::optional<std::string> session_id;
};

// An open-addressing table of a reading thread, kept from file to file: the records of a
// file's lines are looked up without a node to allocate and free for each, and the table's
// room stays for the next file. `Key` and `Value` are plain values; `clear` keeps the room.
template <typename Key, typename Value, typename Hash> class ClaudeFlatTable {
  public:
    // The slot of `key`, made (with a value-initialised value) when there was none.
    std::pair<Value*, bool> find_or_add(const Key& key) {
        if ((m_used + 1) * 4 > m_slots.size() * 3) grow();
        std::size_t at = Hash{}(key) & (m_slots.size() - 1);
        while (m_slots[at].used) {
            if (m_slots[at].key == key) return {&m_slots[at].value, false};
            at = (at + 1) & (m_slots.size() - 1);
        }
        m_slots[at].used = true;
        m_slots[at].key = key;
        m_slots[at].value = Value{};
        ++m_used;
        return {&m_slots[at].value, true};
    }
    const Value* find(const Key& key) const {
        if (m_used == 0) return nullptr;
        for (std::size_t at = Hash{}(key) & (m_slots.size() - 1); m_slots[at].used;
             at = (at + 1) & (m_slots.size() - 1))
            if (m_slots[at].key == key) return &m_slots[at].value;
        return nullptr;
    }
    void clear() {
        if (m_used == 0) return;
        for (Slot& slot : m_slots) slot.used = false;
        m_used = 0;
    }

  private:
    struct Slot {
        Key key{};
        Value value{};
        bool used = false;
    };
    void grow() {
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(old.empty() ? 256 : old.size() * 2, Slot{});
        m_used = 0;
        for (Slot& slot : old)
            if (slot.used) *find_or_add(slot.key).first = std::move(slot.value);
    }
    std::vector<Slot> m_slots;
    std::size_t m_used = 0;
};

struct UuidKeyHash {
    std::size_t operator()(const UuidKey& k) const noexcept {
        const std::uint64_t mixed = (k.high ^ (k.low * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
        return static_cast<std::size_t>(mixed ^ (mixed >> 31));
    }
};

// A message id as a key: its text lies in the thread's text store (which moves as it grows,
// so it is named by place), with its hash beside it. Two keys are one when their texts are.
struct ClaudeTextKey {
    std::uint64_t hash = 0;
    std::uint32_t at = 0, size = 0;
    const std::string* store = nullptr;
    bool operator==(const ClaudeTextKey& other) const {
        return hash == other.hash && size == other.size &&
               std::memcmp(store->data() + at, other.store->data() + other.at, size) == 0;
    }
};

struct ClaudeTextKeyHash {
    std::size_t operator()(const ClaudeTextKey& k) const noexcept { return static_cast<std::size_t>(k.hash); }
};

std::uint64_t claude_usage_text_hash(std::string_view text) {
    std::uint64_t h = 0xCBF29CE484222325ULL; // FNV-1a, then mixed: ids differ mostly at the end
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    return h ^ (h >> 32);
}

// What a reading thread keeps from file to file while it reads one: the records' tree, each
// response's timing and where its usage stands, all cleared (their room kept) for the next.
struct ClaudeScanScratch {
    ClaudeFlatTable<UuidKey, RecordNode, UuidKeyHash> nodes;
    ClaudeFlatTable<ClaudeTextKey, ClaudeResponseTiming, ClaudeTextKeyHash> timings;
    ClaudeFlatTable<ClaudeTextKey, std::uint32_t, ClaudeTextKeyHash> usage_at; // index into usages
    std::string texts;                                                         // the keys' texts
    // A key for `text` whose text is only held until it is added (`keep`).
    ClaudeTextKey probe(std::string_view text) {
        const auto at = static_cast<std::uint32_t>(texts.size());
        texts.append(text);
        return {claude_usage_text_hash(text), at, static_cast<std::uint32_t>(text.size()), &texts};
    }
    // The probe's text goes unless a table kept its key.
    void unless_kept(const ClaudeTextKey& key, bool kept) {
        if (!kept) texts.resize(key.at);
    }
    void clear() {
        nodes.clear();
        timings.clear();
        usage_at.clear();
        texts.clear();
    }
};

ClaudeScanScratch& claude_scan_scratch() {
    thread_local ClaudeScanScratch scratch;
    return scratch;
}

using PriceCache = std::unordered_map<std::string, std::optional<ModelPrices>>;

// Each hexadecimal digit's value, -1 for any other byte.
constexpr std::array<std::int8_t, 256> kClaudeHexValues = [] {
    std::array<std::int8_t, 256> values{};
    for (int c = 0; c < 256; ++c)
        values[static_cast<std::size_t>(c)] = core::text::hex_digit_value(static_cast<char>(c));
    return values;
}();

// The 128-bit value of a UUID text (hyphenated, plain, braced or as a URN).
std::optional<UuidKey> claude_usage_uuid_key(std::string_view text) {
    if (text.size() == 45 && text.substr(0, 9) == "urn:uuid:") text.remove_prefix(9);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    const bool hyphenated = text.size() == 36;
    if (!hyphenated && text.size() != 32) return std::nullopt;
    UuidKey key;
    int digits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const int v = kClaudeHexValues[static_cast<unsigned char>(text[i])];
        if (v < 0) return std::nullopt;
        std::uint64_t& half = digits < 16 ? key.high : key.low;
        half = half << 4 | static_cast<std::uint64_t>(v);
        ++digits;
    }
    return key;
}

std::optional<UuidKey> claude_usage_uuid_of(const UsageLineValue& value) {
    return value.text ? claude_usage_uuid_key(*value.text) : std::nullopt;
}

std::optional<std::int64_t> claude_usage_line_time(const UsageLine& line) {
    return line.timestamp.text ? database::parse_rfc3339_millis(*line.timestamp.text) : std::nullopt;
}

void register_record_node(ClaudeScanScratch& scratch, const UsageLine& line, std::optional<std::int64_t> time) {
    auto uuid = claude_usage_uuid_of(line.uuid);
    if (!uuid) return;
    *scratch.nodes.find_or_add(*uuid).first =
        RecordNode{time, claude_usage_uuid_of(line.parent_uuid), line.type.text && *line.type.text == "attachment"};
}

void register_response_timing(ClaudeScanScratch& scratch, const UsageLine& line, const ClaudeTextKey& id,
                              std::optional<std::int64_t> time, bool& kept) {
    auto [timing, fresh] = scratch.timings.find_or_add(id);
    if (fresh) {
        kept = true;
        timing->parent = claude_usage_uuid_of(line.parent_uuid);
        const auto& block = line.api_block_index.integer;
        timing->first_block = !block || *block == 0;
        const auto& thinking = line.thinking_ms.integer;
        if (time && thinking && *thinking > 0 && line.first_content_is_thinking)
            timing->thinking_start_ms = *time - *thinking;
    }
    if (time && (!timing->earliest_ms || *time < *timing->earliest_ms)) timing->earliest_ms = time;
}

bool claude_usage_blank(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }

std::optional<std::int64_t> claude_usage_time_secs(std::string_view text) {
    if (auto instant = core::text::parse_rfc3339(text))
        return std::chrono::floor<std::chrono::seconds>(*instant).time_since_epoch().count();
    return std::nullopt;
}

// Fills `record` from the line, reusing the room its texts already have.
void claude_usage_fill_record(ClaudeResponseUsage& record, std::string_view id, const UsageLine& line,
                              const ClaudeFileScan& scan) {
    record.message_id.assign(id);
    if (line.model.text)
        record.model.assign(*line.model.text);
    else
        record.model.assign("unknown");
    if (line.stop_reason.text)
        record.stop_reason.emplace(*line.stop_reason.text);
    else
        record.stop_reason.reset();
    record.timestamp_secs = line.timestamp.text ? claude_usage_time_secs(*line.timestamp.text) : std::nullopt;
    record.session_id = scan.session_id;
    record.counts = TokenCounts{};
    if (line.usage_is_object) {
        record.counts.input = line.input;
        record.counts.output = line.output;
        record.counts.cache_read = line.cache_read;
        record.counts.cache_creation = line.cache_creation;
        record.counts.cache_creation_1h = line.cache_creation_1h;
    }
}

// One line; `collect` is false for the look-behind window, which only restores context. The
// line's buffer has kUsageLinePadding readable bytes after it.
void claude_usage_feed_line(ClaudeFileScan& scan, ClaudeScanScratch& scratch, std::string_view text, bool collect) {
    if (claude_usage_blank(text)) return;
    UsageLine line;
    struct ReleaseLineBuffers {
        ~ReleaseLineBuffers() { release_usage_line_buffers(); }
    } release_after_line;
    if (!read_padded_usage_line(text, line)) return;
    if (collect && !scan.session_id && line.session_id.text) scan.session_id = std::string(*line.session_id.text);
    const auto time = claude_usage_line_time(line);
    register_record_node(scratch, line, time);
    if (!line.type.text || *line.type.text != "assistant") return;
    if (!line.message_is_object || !line.message_id.text) return;
    const std::string_view id = *line.message_id.text;
    const ClaudeTextKey key = scratch.probe(id);
    bool kept = false;
    register_response_timing(scratch, line, key, time, kept);
    if (!collect || !line.usage_present) {
        scratch.unless_kept(key, kept);
        return;
    }
    auto [at, fresh] = scratch.usage_at.find_or_add(key);
    scratch.unless_kept(key, kept || fresh);
    if (fresh) {
        *at = static_cast<std::uint32_t>(scan.usages.size());
        auto& [stored_id, record] = scan.usages.emplace_back(std::string(id), ClaudeResponseUsage{});
        claude_usage_fill_record(record, stored_id, line, scan);
        return;
    }
    ClaudeResponseUsage& stored = scan.usages[*at].second;
    const bool stop_reason = line.stop_reason.text.has_value();
    const std::uint32_t output = line.usage_is_object ? line.output : 0;
    // Keep the final line of a response, or else the one with the most output.
    const bool replace = stop_reason ? (!stored.stop_reason || stored.counts.output < output)
                                     : (!stored.stop_reason && stored.counts.output < output);
    if (replace) claude_usage_fill_record(stored, id, line, scan);
}

ResponseTimingResult claude_usage_response_timing(ClaudeScanScratch& scratch, const ClaudeResponseUsage& usage) {
    if (!usage.stop_reason) return {};
    const ClaudeTextKey key = scratch.probe(usage.message_id);
    const ClaudeResponseTiming* timing = scratch.timings.find(key);
    scratch.unless_kept(key, false);
    if (timing == nullptr || !timing->parent || !timing->first_block) return {};
    // The prompt is the first ancestor that is not an attachment.
    std::optional<UuidKey> cursor = timing->parent;
    const RecordNode* prompt = nullptr;
    for (int hops = 0; cursor && hops < kMaxAttachmentHops; ++hops) {
        const RecordNode* node = scratch.nodes.find(*cursor);
        if (node == nullptr) break;
        if (!node->attachment) {
            prompt = node;
            break;
        }
        cursor = node->parent;
    }
    if (prompt == nullptr || !prompt->timestamp_ms || !timing->earliest_ms) return {};
    const std::int64_t latency = *timing->earliest_ms - *prompt->timestamp_ms;
    if (latency < 100 || latency > 3'600'000) return {};
    ResponseTimingResult out{latency, std::nullopt};
    if (timing->thinking_start_ms) {
        const std::int64_t first = *timing->thinking_start_ms - *prompt->timestamp_ms;
        if (first > 0 && first <= latency) out.first_token_ms = first;
    }
    return out;
}

std::int64_t claude_usage_now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t claude_usage_created_at(const ClaudeResponseUsage& usage) {
    return usage.timestamp_secs ? *usage.timestamp_secs : claude_usage_now_secs();
}

CostTexts claude_cost_texts_of(const ClaudeResponseUsage& usage, const std::optional<ModelPrices>& prices) {
    if (!prices) return {};
    const auto cost = database::compute_request_cost(usage.counts, *prices, CostDecimal::from_int(1), false);
    return {cost.input.to_string(), cost.output.to_string(), cost.cache_read.to_string(),
            cost.cache_creation.to_string(), cost.total.to_string()};
}

CostTexts claude_response_cost_texts(database::Connection& conn, const ClaudeResponseUsage& usage, PriceCache& prices) {
    auto it = prices.find(usage.model);
    if (it == prices.end()) it = prices.emplace(usage.model, database::lookup_model_prices(conn, usage.model)).first;
    return claude_cost_texts_of(usage, it->second);
}

// Fills each response's row on the reading thread. `known` holds the prices the writer had
// looked up when the chunk's reading began; other models are priced by the writer. The
// thread's records and timings are then cleared for its next file, their room kept.
void claude_usage_make_ready(ClaudeFileScan& scan, ClaudeScanScratch& scratch, const PriceCache* known) {
    for (auto& [id, usage] : scan.usages) {
        ClaudeResponseUsage::Ready ready;
        ready.request_id.reserve(8 + usage.message_id.size());
        ready.request_id.append("session:").append(usage.message_id);
        ready.timing = claude_usage_response_timing(scratch, usage);
        ready.created_at = claude_usage_created_at(usage);
        if (known)
            if (const auto price = known->find(usage.model); price != known->end())
                ready.cost = claude_cost_texts_of(usage, price->second);
        usage.ready = std::move(ready);
    }
    scratch.clear();
}

enum class RowOutcome : std::uint8_t { Imported, Skipped };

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

std::string claude_usage_io_text(const std::error_code& ec) { return ec.message(); }

// What one file contributed to the run.
struct FileOutcome {
    std::uint32_t imported = 0;
    std::uint32_t skipped = 0;
    bool deferred = false;
    std::optional<std::string> read_error;
    std::optional<std::string> pinned_marker; // "截断" or "重写"
    std::size_t oversized_values = 0;         // lines past the session value budget, passed over
};

// What reading one file gave, before anything is written.
struct FileRead {
    std::string key;
    std::int64_t mtime = 0;
    bool unchanged = false;
    FileOutcome outcome;
    ClaudeFileScan scan;
    std::int64_t offset = 0;
    std::string window;
    // The window's fingerprint, for the cursor: worked out by the reading thread, as a digest
    // per file costs the one writing thread more than the cursor's own write.
    std::uint32_t window_fingerprint = 0;
    // A file rewritten or truncated from outside: the cursor goes to its end.
    std::optional<std::pair<std::int64_t, std::uint32_t>> pin;
};

// True when the file's time is not newer than its cursor's: the same test the reader makes
// first, without opening anything.
bool claude_usage_unchanged(const std::filesystem::path& path, const SyncCursor* cursor) {
    if (cursor == nullptr) return false;
    std::error_code ec;
    const auto modified = std::filesystem::last_write_time(path, ec);
    return !ec && cursor->last_modified >= database::modified_nanos(modified);
}

// A file is read in blocks of this size: small enough that a block is still in the CPU's
// cache when its lines are parsed, large enough that the reads cost little.
constexpr std::size_t kClaudeReadBlock = 64U << 10;

// A reading thread's buffer for the file it reads, kept from file to file so that its memory
// is not handed back and taken again for each. It always has kUsageLinePadding readable bytes
// after what it holds, so that every line in it is parsed where it lies. A line longer than a
// block grows it; once past shared::kSessionLineShareFrom it takes the long line's share of
// the pass's memory and the room for the longest line at once, both given back (and the
// room with them) when the line is done.
class ClaudeReadBuffer {
  public:
    char* data() { return m_data.get(); }
    std::size_t size() const { return m_size; }
    std::string_view view() const { return {m_data.get(), m_size}; }
    void clear() { m_size = 0; }
    // Room for a block after what is held; false when it could not be had.
    char* room_for_block(shared::SessionMemoryShare& share) {
        const std::size_t want = m_size + kClaudeReadBlock;
        if (want > shared::kSessionLineShareFrom && share.bytes() == 0) {
            share.grow_to(shared::kSessionLongLineShare);
            share.cover_parses();
            reserve(shared::kMaxSessionLineBytes + kClaudeReadBlock);
        }
        if (want > m_capacity) reserve(std::max(want, m_capacity * 2));
        return m_data.get() + m_size;
    }
    void added(std::size_t count) {
        m_size += count;
        std::memset(m_data.get() + m_size, 0, kUsageLinePadding);
    }
    // Drops the first `count` bytes (the lines done with); the rest moves to the front.
    void consume(std::size_t count) {
        if (count == 0) return;
        std::memmove(m_data.get(), m_data.get() + count, m_size - count);
        m_size -= count;
    }
    // Gives a long line's room and share back once what is held is short again.
    void settle(shared::SessionMemoryShare& share) {
        if (share.bytes() == 0 || m_size > shared::kSessionLineShareFrom) return;
        reallocate(m_size + kClaudeReadBlock);
        share.release();
    }
    // Once a file is done: what is held is dropped, and room beyond two blocks given back.
    void shrink() {
        m_size = 0;
        if (m_capacity > 2 * kClaudeReadBlock) {
            m_data.reset();
            m_capacity = 0;
        }
    }

  private:
    void reserve(std::size_t capacity) {
        if (capacity > m_capacity) reallocate(capacity);
    }
    void reallocate(std::size_t capacity) {
        std::unique_ptr<char[]> moved(new char[capacity + kUsageLinePadding]);
        if (m_size != 0) std::memcpy(moved.get(), m_data.get(), m_size);
        std::memset(moved.get() + m_size, 0, kUsageLinePadding);
        m_data = std::move(moved);
        m_capacity = capacity;
    }
    std::unique_ptr<char[]> m_data;
    std::size_t m_capacity = 0;
    std::size_t m_size = 0;
};

ClaudeReadBuffer& claude_read_buffer() {
    thread_local ClaudeReadBuffer buffer;
    return buffer;
}

// Reads the new part of one file; touches no database, so files are read side by side.
Result<FileRead> claude_usage_read_file(const std::filesystem::path& path, const SyncCursor* cursor,
                                        const PriceCache* known_prices) {
    (void)shared::take_session_value_skips();
    FileRead read;
    read.key = path.string();
    const std::string& key = read.key;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    const auto modified = ec ? std::filesystem::file_time_type{} : std::filesystem::last_write_time(path, ec);
    if (ec) return std::unexpected(AppError::config("无法读取文件元数据: " + claude_usage_io_text(ec)));
    const std::int64_t mtime = database::modified_nanos(modified);
    read.mtime = mtime;
    if (cursor && cursor->last_modified >= mtime) {
        read.unchanged = true;
        return read;
    }
    // A directory or a pipe named like a session log is no log: opening a pipe would wait for
    // a writer forever.
    if (!std::filesystem::is_regular_file(status))
        return std::unexpected(AppError::config("无法打开文件: not a regular file"));
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(AppError::config("无法读取文件元数据: " + claude_usage_io_text(ec)));
    const auto length = static_cast<std::int64_t>(size);

    std::ifstream file(path, std::ios::binary);
    if (!file) return std::unexpected(AppError::config("无法打开文件: " + std::string(std::strerror(errno))));

    FileOutcome& outcome = read.outcome;
    std::string& window = read.window;
    std::int64_t& offset = read.offset;
    if (cursor && cursor->last_byte_offset) {
        const std::int64_t stored = *cursor->last_byte_offset;
        std::optional<std::string> marker;
        if (stored < 0 || stored > length) {
            marker = "截断";
        } else {
            window = TRY(database::read_cursor_tail(file, stored));
            if (cursor->last_tail_fingerprint &&
                static_cast<std::int64_t>(database::tail_fingerprint(window)) != *cursor->last_tail_fingerprint)
                marker = "重写";
        }
        if (marker) {
            // Replaying the old range would count it twice; the cursor moves to the end and
            // only what is appended from now on is read.
            claude_usage_log()->warn("[SESSION-SYNC] 文件被外部{}，游标钉至 EOF、不重放旧区间: {}", *marker, key);
            const std::string tail = TRY(database::read_cursor_tail(file, length));
            read.pin = std::make_pair(length, database::tail_fingerprint(tail));
            outcome.pinned_marker = marker;
            return read;
        }
        offset = stored;
    } else if (cursor) {
        // A cursor of an older version that counted lines: skip them, then go on by bytes.
        std::string line;
        for (std::int64_t n = 0; n < std::max<std::int64_t>(cursor->last_line_offset, 0); ++n) {
            if (!std::getline(file, line)) {
                if (file.bad())
                    return std::unexpected(
                        AppError::config("转换旧行号游标失败: " + std::string(std::strerror(errno))));
                break;
            }
            if (file.eof()) break; // a last line without its line feed is not consumed
            line.push_back('\n');
            offset += static_cast<std::int64_t>(line.size());
            database::push_tail_window(window, line);
        }
        file.clear();
        file.seekg(offset);
        if (!file) return std::unexpected(AppError::config("无法定位文件偏移: seek failed"));
    }

    ClaudeFileScan& scan = read.scan;
    ClaudeScanScratch& scratch = claude_scan_scratch();
    scratch.clear();
    if (offset > 0) {
        const std::int64_t span = std::min(offset, kLookBehindBytes);
        // The padding after it lets its lines be parsed where they lie.
        std::string behind(static_cast<std::size_t>(span) + kUsageLinePadding, '\0');
        file.clear();
        file.seekg(offset - span);
        if (file) file.read(behind.data(), span);
        if (!file || file.gcount() != span) behind.clear();
        file.clear();
        file.seekg(offset);
        if (!file) return std::unexpected(AppError::config("无法定位文件偏移: seek failed"));
        std::string_view view(behind.data(), behind.empty() ? 0 : static_cast<std::size_t>(span));
        if (offset > kLookBehindBytes) {
            const auto first_lf = view.find('\n');
            view = first_lf == std::string_view::npos ? std::string_view() : view.substr(first_lf + 1);
        }
        while (!view.empty()) {
            const auto lf = view.find('\n');
            claude_usage_feed_line(scan, scratch, view.substr(0, lf), false);
            if (lf == std::string_view::npos) break;
            view.remove_prefix(lf + 1);
        }
    }

    // `pending` holds the unfinished line; only its newly read bytes are searched for the line
    // feed, so a long line costs its length once. A line longer than any usage record is
    // passed over without being held: its bytes count into the offset and the tail window
    // once its line feed is read; until then the offset stays at its start. Blocks are read
    // straight into it and their lines parsed where they lie.
    ClaudeReadBuffer& pending = claude_read_buffer();
    pending.clear();
    shared::SessionMemoryShare pending_share;
    struct GiveBackRoom {
        ClaudeReadBuffer& buffer;
        // Before the share itself goes: the room it paid for goes with it.
        ~GiveBackRoom() { buffer.shrink(); }
    } give_back{pending};
    std::size_t searched = 0;
    bool oversized = false;
    std::int64_t skipped_bytes = 0;
    std::string window_at_line;
    for (;;) {
        char* room = pending.room_for_block(pending_share);
        file.read(room, static_cast<std::streamsize>(kClaudeReadBlock));
        const auto got = file.gcount();
        if (got > 0) {
            pending.added(static_cast<std::size_t>(got));
            const std::string_view held = pending.view();
            std::size_t start = 0;
            for (std::size_t lf; (lf = held.find('\n', std::max(start, searched))) != std::string_view::npos;
                 start = lf + 1) {
                const std::string_view line = held.substr(start, lf - start + 1);
                offset += static_cast<std::int64_t>(line.size());
                if (oversized) {
                    offset += skipped_bytes;
                    oversized = false;
                    skipped_bytes = 0;
                } else if (line.size() - 1 <= shared::kMaxSessionLineBytes) {
                    claude_usage_feed_line(scan, scratch, line.substr(0, line.size() - 1), true);
                }
            }
            // The window takes the lines read in one piece: the same last bytes as line by line,
            // without moving the window's bytes once per line.
            database::push_tail_window(window, held.substr(0, start));
            pending.consume(start);
            searched = pending.size();
            if (!oversized) pending.settle(pending_share);
            if (pending.size() > shared::kMaxSessionLineBytes) {
                if (!oversized) window_at_line = window;
                oversized = true;
                database::push_tail_window(window, pending.view());
                skipped_bytes += static_cast<std::int64_t>(pending.size());
                pending.clear();
                searched = 0;
            }
        }
        if (file.bad()) {
            outcome.read_error = std::strerror(errno);
            break;
        }
        if (file.eof() || got == 0) break;
    }
    if (oversized) {
        // The writer is still on a line too long to read: read it again, and pass it over,
        // once it is finished.
        window = std::move(window_at_line);
        pending.clear();
        if (!outcome.read_error) outcome.deferred = true;
    }
    if (!outcome.read_error && pending.size() != 0) {
        // The writer is still on this line: use what it says now, read it again next time.
        claude_usage_feed_line(scan, scratch, pending.view(), true);
        outcome.deferred = true;
    }
    outcome.oversized_values = shared::take_session_value_skips();
    claude_usage_make_ready(scan, scratch, known_prices);
    read.window_fingerprint = database::tail_fingerprint(window);
    return read;
}

bool claude_usage_has_tokens(const ClaudeResponseUsage& usage) {
    return usage.counts.input != 0 || usage.counts.output != 0 || usage.counts.cache_read != 0 ||
           usage.counts.cache_creation != 0;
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
// file, or the cursor's own time after a read error (so that the rest is read again).
Result<void> claude_usage_save_cursor(database::Connection& conn, const FileRead& read, const SyncCursor* cursor) {
    const std::int64_t cursor_time = read.outcome.read_error ? (cursor ? cursor->last_modified : 0) : read.mtime;
    return database::save_tail_cursor(conn, read.key, cursor_time, read.offset, read.window_fingerprint);
}

// Writes one file's rows and cursor inside the caller's transaction. With `savepoint`, under
// a savepoint of its own so that a failing file leaves the others of the transaction alone;
// without, a failure leaves the file's rows in the transaction and the caller must roll the
// whole transaction back. `read` is left as it was, so a file can be written again.
Result<FileOutcome> claude_usage_write_file(database::Connection& conn, ClaudeRowStatements& checks,
                                            const FileRead& read, const SyncCursor* cursor, PriceCache& prices,
                                            bool savepoint) {
    if (read.unchanged) return FileOutcome{};
    FileOutcome outcome = read.outcome;
    if (read.pin) {
        TRY_VOID(database::save_tail_cursor(conn, read.key, read.mtime, read.pin->first, read.pin->second));
        return outcome;
    }
    if (savepoint)
        if (auto begun = conn.exec("SAVEPOINT claude_session_file"); !begun)
            return std::unexpected(database::db_error("启动会话用量导入事务失败: ", begun.error()));
    for (const auto& [id, usage] : read.scan.usages) {
        if (!claude_usage_has_tokens(usage)) continue;
        // A failure that ended the whole transaction took the file's earlier rows with it;
        // going on would commit its later rows and its cursor on their own.
        TRY_VOID(claude_usage_write_row(conn, checks, id, usage, prices, outcome));
    }
    if (auto saved = claude_usage_save_cursor(conn, read, cursor); !saved) {
        if (savepoint) {
            (void)conn.exec("ROLLBACK TO claude_session_file");
            (void)conn.exec("RELEASE claude_session_file");
        }
        return std::unexpected(saved.error());
    }
    if (!savepoint) return outcome;
    if (auto released = conn.exec("RELEASE claude_session_file"); !released) {
        (void)conn.exec("ROLLBACK TO claude_session_file");
        (void)conn.exec("RELEASE claude_session_file");
        return std::unexpected(database::db_error("提交会话用量导入事务失败: ", released.error()));
    }
    return outcome;
}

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
        const std::string text = key + ": " + std::to_string(outcome->oversized_values) + " 行超出会话解析预算，已跳过";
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

} // namespace

Result<SessionSyncResult> import_claude_session_usage(database::DatabaseHandle& db,
                                                      const std::filesystem::path& config_dir) {
    const auto projects = config_dir / "projects";
    std::error_code ec;
    (void)std::filesystem::status(projects, ec);
    if (ec || !std::filesystem::exists(projects, ec)) return SessionSyncResult{};

    core::log::PhaseTimer listing("claude: file list");
    // The project folders are listed on the reading threads while the cursors are read.
    ClaudeProjectListing listed_projects(projects);
    listing.stop();
    core::log::PhaseTimer loading("claude: cursors");
    Result<database::SyncCursorMap> cursors = database::load_sync_cursors(db);
    loading.stop();
    std::vector<std::filesystem::path> files;
    {
        const core::log::PhaseTimer listed("claude: file list");
        files = listed_projects.files();
    }
    if (!cursors) return std::unexpected(cursors.error());
    core::log::PhaseTimer stating("claude: file times");

    SessionSyncResult result;
    PriceCache prices;
    const auto cursor_of = [&](const std::filesystem::path& path) -> const SyncCursor* {
        auto found = cursors->find(path.string());
        return found == cursors->end() ? nullptr : &found->second;
    };
    // Files whose time has not moved since their cursor need no reading, no thread and no
    // transaction; only the others go through the readers and the writer, which take their
    // unread bytes for the reading order. A home holds a thousand files or more, most of them
    // unchanged at a periodic sync: their times are read on the reading threads too.
    std::vector<char> unchanged(files.size(), 0);
    std::vector<std::uint64_t> unread(files.size(), 0);
    {
        const std::size_t slices = std::min(files.size(), platform::reading_pool().threads() + 1);
        platform::WorkGroup stats;
        for (std::size_t s = 0; s < slices; ++s)
            stats.run(
                [&, s] {
                    for (std::size_t i = files.size() * s / slices; i < files.size() * (s + 1) / slices; ++i) {
                        const SyncCursor* cursor = cursor_of(files[i]);
                        if (claude_usage_unchanged(files[i], cursor)) {
                            unchanged[i] = 1;
                            continue;
                        }
                        std::error_code size_ec;
                        const auto size = std::filesystem::file_size(files[i], size_ec);
                        if (size_ec) continue;
                        const std::int64_t from = cursor && cursor->last_byte_offset ? *cursor->last_byte_offset : 0;
                        if (from >= 0 && static_cast<std::uint64_t>(from) < size)
                            unread[i] = size - static_cast<std::uint64_t>(from);
                    }
                },
                true);
        stats.wait();
    }
    // A first import of a big home writes its rows with the unread indexes dropped and built
    // once at the end; a periodic sync reads far too little for that.
    std::uint64_t unread_bytes = 0;
    {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (unchanged[i]) continue;
            files[kept] = std::move(files[i]);
            unread[kept] = unread[i];
            unread_bytes += unread[i];
            ++kept;
        }
        database::bump(result.files_scanned, files.size() - kept);
        files.resize(kept);
        unread.resize(kept);
    }
    stating.stop();
    core::log::PhaseTimer dropping("claude: bulk begin");
    database::RequestLogBulkImport bulk =
        TRY(database::RequestLogBulkImport::begin(db, unread_bytes / database::kBulkImportBytesPerRow, true));
    dropping.stop();
    core::log::PhaseLog* const phases = core::log::bound_phase_log();
    // Files are read and parsed by the import's readers, largest first among those near the
    // writer's place, while this thread writes their rows chunk by chunk in list order. The
    // first chunks are smaller (a file per reading thread, then twice as many each time): the
    // writing waits only for the first to be read.
    const std::size_t threads = std::max<std::size_t>(1, platform::reading_pool().threads());
    std::vector<std::size_t> chunk_starts;
    for (std::size_t base = 0, size = threads; base < files.size();
         base += size, size = std::min(size * 2, threads * kChunkFilesPerThread))
        chunk_starts.push_back(base);
    chunk_starts.push_back(files.size());
    using Reads = std::vector<std::optional<Result<FileRead>>>;
    // The prices the writer has looked up so far, as the readers price with them: a reader
    // takes the set current when its file starts, the writer publishes a new one after a
    // chunk that priced another model.
    std::mutex known_mutex;
    auto known = std::make_shared<const PriceCache>();
    const auto publish_prices = [&] {
        if (known->size() == prices.size()) return;
        auto fresh = std::make_shared<const PriceCache>(prices);
        const std::lock_guard lock(known_mutex);
        known = std::move(fresh);
    };
    Reads slots(files.size());
    const std::size_t chunks = chunk_starts.size() - 1;
    // The readers take the files of the chunk being written and of the next one first.
    const auto needed_by = [&](std::size_t chunk) { return chunk_starts[std::min(chunk + 2, chunks)]; };
    shared::UsageReadLimits limits;
    // The writing waits for the whole of the first chunk: its files go before all others. A
    // sync that finds every file unchanged has no chunk at all.
    limits.need = chunks > 0 ? chunk_starts[1] : 0;
    shared::UsageReadList reading_list(
        unread,
        [&](std::size_t i) {
            const core::log::PhaseLogBinding bound(phases);
            const core::log::PhaseTimer parsing("claude: read and parse (summed over threads)");
            std::shared_ptr<const PriceCache> priced;
            {
                const std::lock_guard lock(known_mutex);
                priced = known;
            }
            slots[i] = claude_usage_read_file(files[i], cursor_of(files[i]), priced.get());
        },
        limits);
    // Several chunks share one transaction: a commit writes every page its rows touched, and
    // the pages of the request-id index are touched by nearly every chunk, so fewer commits
    // write far fewer pages. A chunk takes no savepoint (its journal would copy every page its
    // rows touch): should a file fail, the transaction is rolled back, the chunks written in it
    // before are read again and written file by file under savepoints, and so is this chunk,
    // so that the failure stays confined to its file. The connection is held from the
    // transaction's start to its commit; a crash before the commit loses its chunks whole, rows
    // and cursors together, and they are read again at the next run. Counters count only once
    // the commit has succeeded.
    std::optional<database::DatabaseHandle::Lock> held;
    std::chrono::steady_clock::time_point held_since;
    std::optional<ClaudeRowStatements> checks;
    bool open = false;
    std::vector<std::size_t> written_chunks; // the chunks written in the open transaction
    SessionSyncResult uncommitted;
    std::uint32_t uncommitted_files = 0, uncommitted_chunks = 0;
    std::uint64_t uncommitted_rows = 0;
    // What the chunks written since the last commit count, once their transaction is lost.
    const auto lose_uncommitted = [&](const std::string& text) {
        claude_usage_log()->warn("[SESSION-SYNC] {}", text);
        uncommitted = SessionSyncResult{};
        database::bump(uncommitted.files_scanned, uncommitted_files);
        uncommitted.errors.push_back(text);
    };
    const auto settle = [&] {
        database::merge_sync_counts(result, uncommitted);
        uncommitted = SessionSyncResult{};
        uncommitted_files = uncommitted_chunks = 0;
        uncommitted_rows = 0;
    };
    const auto commit = [&] {
        if (!held) return;
        const core::log::PhaseTimer committing("claude: commit");
        database::Connection& conn = held->conn();
        if (open) {
            if (auto committed = conn.exec("COMMIT"); !committed) {
                (void)conn.exec("ROLLBACK");
                lose_uncommitted(database::db_error("提交会话用量导入事务失败: ", committed.error()).display());
            }
        }
        if (database::RequestLogDedupMemory* memory = database::request_log_dedup_memory())
            memory->own_work_settled(conn);
        checks.reset();
        held.reset();
        open = false;
        written_chunks.clear();
        settle();
    };
    std::vector<ChunkRow> rows; // a chunk's rows in id order; its room kept for the next chunk
    for (std::size_t index = 0; index < chunks; ++index) {
        const std::size_t base = chunk_starts[index];
        if (index > 0) reading_list.need(needed_by(index));
        const std::size_t count = chunk_starts[index + 1] - base;
        Reads reads(count);
        core::log::PhaseTimer reading("claude: read wait");
        reading_list.wait_all(base, base + count);
        if (index == 0) reading_list.need(needed_by(0));
        for (std::size_t i = 0; i < count; ++i) {
            reads[i] = std::move(slots[base + i]);
            // A read that could not even report its failure.
            if (!reads[i]) reads[i] = std::unexpected(AppError::message("session usage file not read"));
        }
        reading.stop();
        if (!held) {
            core::log::PhaseTimer locking("claude: database lock wait");
            auto lock = db.lock();
            locking.stop();
            if (!lock) return std::unexpected(lock.error());
            held.emplace(std::move(*lock));
            held_since = std::chrono::steady_clock::now();
            open = static_cast<bool>(held->conn().exec("BEGIN DEFERRED"));
            checks.emplace(held->conn());
        }
        database::Connection& conn = held->conn();
        bool chunk_open = open;
        std::vector<Result<FileOutcome>> outcomes;
        outcomes.reserve(count);
        // First without a savepoint per file (each one copies every page the file's rows
        // touch); should a file fail, the transaction is rolled back, and the chunks written in
        // it before and then this one are written again file by file under savepoints, so the
        // failure stays confined to its file.
        // A failure that ends the whole transaction (SQLite rolls back on a full disk, for
        // one) takes the chunks since the last commit with it, and the files of this chunk
        // written before it: they count as not written, and the rest start a new one.
        const auto restart = [&](std::size_t written_before, const AppError& failure) {
            if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
            lose_uncommitted(failure.display());
            settle();
            written_chunks.clear();
            for (std::size_t k = 0; k < written_before; ++k)
                if (outcomes[k]) outcomes[k] = std::unexpected(failure);
            checks->reset();
            open = static_cast<bool>(conn.exec("BEGIN DEFERRED"));
            chunk_open = open;
        };
        const AppError lost = AppError::database("提交会话用量导入事务失败: 事务已被回滚");
        const auto write_all = [&](bool savepoints) {
            outcomes.clear();
            for (std::size_t i = 0; i < count; ++i) {
                const Result<FileRead>& read = *reads[i];
                if (!read) {
                    outcomes.emplace_back(std::unexpected(read.error()));
                } else if (!chunk_open) {
                    outcomes.emplace_back(std::unexpected(AppError::database("启动会话用量导入事务失败")));
                } else {
                    outcomes.push_back(
                        claude_usage_write_file(conn, *checks, *read, cursor_of(files[base + i]), prices, savepoints));
                    if (!savepoints && !outcomes.back()) return false;
                    if (!conn.in_transaction()) restart(i, lost);
                }
            }
            return true;
        };
        // The chunk's rows go in the order of their request ids, then the files' cursors:
        // consecutive inserts meet the same pages of the id index, where file by file they
        // land all over it. The sort keeps the files' order among the rows of one id, so each
        // id meets its rows as the file-by-file writing would. Any failure that needs more
        // than passing over a row gives the same way out as there.
        const auto write_sorted = [&] {
            if (!chunk_open) return write_all(false);
            outcomes.clear();
            rows.clear();
            for (std::size_t i = 0; i < count; ++i) {
                const Result<FileRead>& read = *reads[i];
                if (!read) {
                    outcomes.emplace_back(std::unexpected(read.error()));
                    continue;
                }
                outcomes.emplace_back(read->unchanged ? FileOutcome{} : read->outcome);
                if (read->unchanged || read->pin) continue;
                for (const auto& [id, usage] : read->scan.usages) {
                    if (!claude_usage_has_tokens(usage)) continue;
                    const std::string_view request_id =
                        usage.ready ? std::string_view(usage.ready->request_id) : std::string_view();
                    rows.push_back({request_id, &id, &usage, i, claude_usage_id_order(request_id)});
                }
            }
            std::stable_sort(rows.begin(), rows.end(), claude_usage_id_before);
            const auto batch_at = [&](std::size_t at) {
                return std::span<const ChunkRow>(rows.data() + at, std::min(kInsertBatch, rows.size() - at));
            };
            for (std::size_t at = 0; at < std::min(rows.size(), 2 * kInsertBatch); at += kInsertBatch)
                claude_usage_prefetch_rows(batch_at(at));
            if (!rows.empty()) claude_usage_prefetch_texts(batch_at(0));
            for (std::size_t at = 0; at < rows.size(); at += kInsertBatch) {
                const std::span<const ChunkRow> batch = batch_at(at);
                if (at + kInsertBatch < rows.size()) claude_usage_prefetch_texts(batch_at(at + kInsertBatch));
                if (at + 2 * kInsertBatch < rows.size()) claude_usage_prefetch_rows(batch_at(at + 2 * kInsertBatch));
                if (!claude_usage_write_batch(conn, *checks, batch, prices, outcomes)) return false;
            }
            for (std::size_t i = 0; i < count; ++i) {
                const Result<FileRead>& read = *reads[i];
                if (!read || read->unchanged) continue;
                auto saved = read->pin ? database::save_tail_cursor(conn, read->key, read->mtime, read->pin->first,
                                                                    read->pin->second)
                                       : claude_usage_save_cursor(conn, *read, cursor_of(files[base + i]));
                if (!saved) return false;
            }
            return true;
        };
        const auto count_chunk = [&](std::size_t chunk_base, std::size_t chunk_count,
                                     const std::vector<Result<FileOutcome>>& chunk_outcomes) {
            for (std::size_t i = 0; i < chunk_count; ++i) {
                database::bump(uncommitted.files_scanned);
                if (claude_usage_record_outcome(uncommitted, files[chunk_base + i].string(), chunk_outcomes[i]) &&
                    chunk_outcomes[i])
                    uncommitted_rows += chunk_outcomes[i]->imported;
            }
            uncommitted_files += static_cast<std::uint32_t>(chunk_count);
            ++uncommitted_chunks;
        };
        // The chunks written before this one in a transaction now rolled back, read again here
        // (their reads are gone) and written file by file. A failure that ends the transaction
        // again loses them as `restart` says.
        const auto rewrite_earlier_chunks = [&] {
            const std::vector<std::size_t> earlier = std::move(written_chunks);
            written_chunks.clear();
            uncommitted = SessionSyncResult{};
            uncommitted_files = uncommitted_chunks = 0;
            uncommitted_rows = 0;
            for (std::size_t e = 0; e < earlier.size(); ++e) {
                const std::size_t j = earlier[e];
                const std::size_t j_base = chunk_starts[j];
                const std::size_t j_count = chunk_starts[j + 1] - j_base;
                std::vector<Result<FileOutcome>> j_outcomes;
                j_outcomes.reserve(j_count);
                for (std::size_t i = 0; i < j_count; ++i) {
                    const std::filesystem::path& file = files[j_base + i];
                    const SyncCursor* cursor = cursor_of(file);
                    Result<FileRead> read = claude_usage_read_file(file, cursor, &prices);
                    if (!read) {
                        j_outcomes.emplace_back(std::unexpected(read.error()));
                        continue;
                    }
                    j_outcomes.push_back(claude_usage_write_file(conn, *checks, *read, cursor, prices, true));
                    if (!conn.in_transaction()) {
                        for (std::size_t k = e; k < earlier.size(); ++k)
                            uncommitted_files +=
                                static_cast<std::uint32_t>(chunk_starts[earlier[k] + 1] - chunk_starts[earlier[k]]);
                        restart(0, lost);
                        return;
                    }
                }
                count_chunk(j_base, j_count, j_outcomes);
                written_chunks.push_back(j);
            }
        };
        core::log::PhaseTimer inserting("claude: insert");
        if (!write_sorted()) {
            checks->reset();
            if (!conn.in_transaction()) {
                restart(0, lost);
            } else {
                (void)conn.exec("ROLLBACK");
                open = static_cast<bool>(conn.exec("BEGIN DEFERRED"));
                chunk_open = open;
                if (!open && !written_chunks.empty()) {
                    lose_uncommitted(lost.display());
                    settle();
                    written_chunks.clear();
                } else if (open && !written_chunks.empty()) {
                    rewrite_earlier_chunks();
                }
            }
            write_all(true);
        }
        count_chunk(base, count, outcomes);
        inserting.stop();
        written_chunks.push_back(index);
        publish_prices();
        shared::free_on_reader(std::make_shared<Reads>(std::move(reads)));
        reading_list.release(base + count - 1);
        const bool due = bulk.active() ? uncommitted_rows >= kBulkRowsPerCommit ||
                                             std::chrono::steady_clock::now() - held_since >= kBulkLongestHold
                                       : uncommitted_chunks >= kChunksPerCommit || uncommitted_rows >= kRowsPerCommit;
        if (due) commit();
    }
    commit();
    const core::log::PhaseTimer finishing("claude: bulk finish");
    if (auto rebuilt = bulk.finish(); !rebuilt) {
        claude_usage_log()->warn("[SESSION-SYNC] {}", rebuilt.error().display());
        result.errors.push_back(rebuilt.error().display());
    }
    if (result.imported != 0)
        claude_usage_log()->info("[SESSION-SYNC] 同步完成: 导入 {} 条, 跳过 {} 条, 扫描 {} 个文件", result.imported,
                                 result.skipped, result.files_scanned);
    return result;
}

Result<SessionSyncResult> import_claude_session_usage(database::DatabaseHandle& db) {
    return import_claude_session_usage(db, claude::resolve_claude_config_dir());
}

} // namespace quvix::clients::claude
