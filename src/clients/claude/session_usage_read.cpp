#include "clients/claude/session_usage_read.h"
#include "core/text/ascii.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

#include "clients/claude/session_usage_line.h"
#include "clients/shared/session_budget.h"
#include "clients/shared/session_files.h"
#include "core/text/time.h"
#include "core/text/unicode.h"

namespace quvix::clients::claude::session_usage_detail {

namespace {

using database::CostDecimal;

constexpr std::int64_t kLookBehindBytes = 262'144;
constexpr int kMaxAttachmentHops = 32;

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

} // namespace

CostTexts claude_cost_texts_of(const ClaudeResponseUsage& usage, const std::optional<ModelPrices>& prices) {
    if (!prices) return {};
    const auto cost = database::compute_request_cost(usage.counts, *prices, CostDecimal::from_int(1), false);
    return {cost.input.to_string(), cost.output.to_string(), cost.cache_read.to_string(),
            cost.cache_creation.to_string(), cost.total.to_string()};
}

namespace {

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

std::string claude_usage_io_text(const std::error_code& ec) { return ec.message(); }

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

} // namespace

// True when the file's time is not newer than its cursor's: the same test the reader makes
// first, without opening anything.
bool claude_usage_unchanged(const std::filesystem::path& path, const SyncCursor* cursor) {
    if (cursor == nullptr) return false;
    std::error_code ec;
    const auto modified = std::filesystem::last_write_time(path, ec);
    return !ec && cursor->last_modified >= database::modified_nanos(modified);
}

namespace {

// Places `file` at the cursor: at its byte offset, or past the lines an older cursor counted.
// False when the file was changed from outside since (truncated or rewritten): its cursor is
// then pinned to its end instead, and nothing is read.
Result<bool> claude_usage_seek_cursor(std::ifstream& file, const SyncCursor* cursor, std::int64_t length,
                                      FileRead& read) {
    const std::string& key = read.key;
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
            return false;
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
    return true;
}

// The lines just before the cursor, read again only for what the new lines refer to (their
// prompts' times and the responses begun there); their usage was counted before.
Result<void> claude_usage_look_behind(std::ifstream& file, FileRead& read, ClaudeScanScratch& scratch) {
    const std::int64_t offset = read.offset;
    if (offset <= 0) return {};
    ClaudeFileScan& scan = read.scan;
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
    return {};
}

// The file's lines from the cursor on, into the scan; the offset and the tail window follow
// the lines read whole.
void claude_usage_read_lines(std::ifstream& file, FileRead& read, ClaudeScanScratch& scratch) {
    FileOutcome& outcome = read.outcome;
    std::string& window = read.window;
    std::int64_t& offset = read.offset;
    ClaudeFileScan& scan = read.scan;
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
}

} // namespace

// Reads the new part of one file; touches no database, so files are read side by side.
Result<FileRead> claude_usage_read_file(const std::filesystem::path& path, const SyncCursor* cursor,
                                        const PriceCache* known_prices) {
    (void)shared::take_session_value_skips();
    FileRead read;
    read.key = core::text::path_to_utf8(path);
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

    if (!TRY(claude_usage_seek_cursor(file, cursor, length, read))) return read;
    ClaudeScanScratch& scratch = claude_scan_scratch();
    scratch.clear();
    TRY_VOID(claude_usage_look_behind(file, read, scratch));
    claude_usage_read_lines(file, read, scratch);
    read.outcome.oversized_values = shared::take_session_value_skips();
    claude_usage_make_ready(read.scan, scratch, known_prices);
    read.window_fingerprint = database::tail_fingerprint(read.window);
    return read;
}

} // namespace quvix::clients::claude::session_usage_detail
