#pragma once
// The summing of the request log's raw rows into the roll-up's keys: the texts the keys point
// at, the table that gathers figures by key, and the reading of one span of hours.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/text/ascii.h"
#include "database/sqlite.h"
#include "database/usage_rollup.h"

namespace quvix::database::rollup_detail {

// ---- Summing raw rows again ------------------------------------------------------------
//
// Dirty quarters are summed again a whole hour at a time, so that a refreshed hour's sum is
// made from quarters summed in the same pass. The rows of a span of hours are read once; the
// figures of each row come from SQL (the same expressions the raw statements use), the twin
// class from a hash match against the successful proxy rows read with them (the rows up to
// 600 seconds beyond the span are read for that alone). A long span is cut at hour bounds into
// pieces of similar row counts, read on their own connections on several threads while this
// connection writes the pieces already done, in key order.

// One copy of each distinct text, shared by the reading threads: texts compare by address.
class TextPool {
  public:
    const std::string* get(std::string_view text) {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_index.find(text); it != m_index.end()) return it->second;
        const std::string* kept = &m_texts.emplace_back(text);
        m_index.emplace(*kept, kept);
        return kept;
    }

  private:
    std::mutex m_mutex;
    std::deque<std::string> m_texts;
    std::unordered_map<std::string_view, const std::string*> m_index;
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A reading thread's own view of the pool, so that a row's texts rarely take the lock.
class TextCache {
  public:
    explicit TextCache(TextPool& pool) : m_pool(pool) {}
    const std::string* get(std::string_view text) {
        if (const auto it = m_seen.find(text); it != m_seen.end()) return it->second;
        const std::string* kept = m_pool.get(text);
        m_seen.emplace(std::string(text), kept);
        return kept;
    }
    // LOWER(text) and LOWER(TRIM(text)) of SQLite without ICU: ASCII letters fold, TRIM
    // takes spaces alone.
    std::pair<const std::string*, const std::string*> folded(const std::string* text) {
        if (const auto it = m_folded.find(text); it != m_folded.end()) return it->second;
        std::string lower = *text;
        lower = core::text::ascii_lower(lower);
        const std::size_t a = lower.find_first_not_of(' ');
        const std::string trimmed =
            a == std::string::npos ? std::string() : lower.substr(a, lower.find_last_not_of(' ') - a + 1);
        const auto out = std::pair{get(lower), get(trimmed)};
        m_folded.emplace(text, out);
        return out;
    }

  private:
    TextPool& m_pool;
    std::unordered_map<std::string, const std::string*, TextHash, std::equal_to<>> m_seen;
    std::unordered_map<const std::string*, std::pair<const std::string*, const std::string*>> m_folded;
};

// The texts the twin rules compare with.
struct TwinTexts {
    const std::string *empty, *claude, *claude_desktop, *codex, *unknown;
    explicit TwinTexts(TextPool& pool)
        : empty(pool.get("")), claude(pool.get("claude")), claude_desktop(pool.get("claude-desktop")),
          codex(pool.get("codex")), unknown(pool.get("unknown")) {}
};

struct SumKey {
    std::int64_t at; // quarter, hour or minute
    const std::string *app, *provider, *model;
    int twin;
    bool operator==(const SumKey&) const = default;
};
struct SumKeyHash {
    std::size_t operator()(const SumKey& k) const {
        std::size_t h = std::hash<std::int64_t>{}(k.at);
        for (const void* p :
             {static_cast<const void*>(k.app), static_cast<const void*>(k.provider), static_cast<const void*>(k.model)})
            h = h * 1000003u ^ std::hash<const void*>{}(p);
        return h * 31u + static_cast<std::size_t>(k.twin);
    }
};
struct SumEntry {
    SumKey key;
    RollupFigures figures;
};

// Figures gathered by key, handed out in time order (the writer orders each time's keys by
// their numbers).
// Every row of a first build meets it twice, so it is an open-addressed table of entry
// numbers rather than a map of nodes.
class SumTable {
  public:
    RollupFigures& at(const SumKey& key) {
        if ((m_entries.size() + 1) * 2 > m_slots.size()) grow();
        const std::size_t mask = m_slots.size() - 1;
        const std::size_t hash = slot_of(key);
        const std::uint64_t tag = tag_of(hash);
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint64_t held = m_slots[i];
            if (held == 0) {
                m_entries.push_back({key, {}});
                m_slots[i] = tag | m_entries.size();
                return m_entries.back().figures;
            }
            // The hash's high half beside the entry number: an entry is read only when it
            // likely holds the key, not at every slot a probe passes.
            if ((held & kTagMask) == tag && m_entries[(held & ~kTagMask) - 1].key == key)
                return m_entries[(held & ~kTagMask) - 1].figures;
        }
    }
    std::vector<SumEntry> entries() && { return std::move(m_entries); }
    std::vector<SumEntry> sorted() && {
        // Rows are summed as the time index gives them, so the entries mostly come in time
        // order but for those of session rows, added after the rest once their twins are known:
        // only the part after the ordered start is sorted, then merged in (which keeps the order
        // of a stable sort). A log read from its late end comes in reverse and is sorted whole.
        const auto by_time = [](const SumEntry& a, const SumEntry& b) { return a.key.at < b.key.at; };
        const auto tail = std::is_sorted_until(m_entries.begin(), m_entries.end(), by_time);
        if (tail != m_entries.end()) {
            std::stable_sort(tail, m_entries.end(), by_time);
            std::inplace_merge(m_entries.begin(), tail, m_entries.end(), by_time);
        }
        return std::move(m_entries);
    }

  private:
    static constexpr std::uint64_t kTagMask = 0xffffffff00000000ull;
    static std::size_t slot_of(const SumKey& k) {
        const std::size_t h = SumKeyHash{}(k)*0x9E3779B97F4A7C15ull;
        return h ^ (h >> 29);
    }
    static std::uint64_t tag_of(std::size_t hash) { return static_cast<std::uint64_t>(hash) & kTagMask; }
    void grow() {
        std::vector<std::uint64_t> slots(std::max<std::size_t>(64, m_slots.size() * 2), 0);
        const std::size_t mask = slots.size() - 1;
        for (std::size_t e = 0; e < m_entries.size(); ++e) {
            const std::size_t hash = slot_of(m_entries[e].key);
            std::size_t i = hash & mask;
            while (slots[i] != 0) i = (i + 1) & mask;
            slots[i] = tag_of(hash) | (e + 1);
        }
        m_slots = std::move(slots);
    }
    // The high half of the key's hash and the entry number + 1; 0 for a free slot.
    std::vector<std::uint64_t> m_slots;
    std::vector<SumEntry> m_entries;
};

// The sums of one span of whole hours, for each table.
struct SpanSums {
    std::vector<SumEntry> quarters, hours, app_quarters, app_hours, app_minutes;
};

// The stored columns a row's figures are computed from in C++, in this order; a row whose
// values are all of the plain kinds (numbers stored as integers of sane size, texts as
// text) is summed from them alone, without SQLite evaluating a dozen expressions per row.
inline constexpr const char* kRawSumColumns =
    "l.created_at, l.app_type, l.provider_id, l.model, l.pricing_model, l.request_model, l.status_code, "
    "l.total_cost_usd, l.input_tokens, l.output_tokens, l.cache_read_tokens, l.cache_creation_tokens, "
    "l.input_token_semantics, l.latency_ms, l.first_token_ms, l.data_source, l.rowid";

// Sums the rows of hours [ha, hb]. `scan` reads kRawSumColumns over proxy_request_logs l
// WHERE l.created_at BETWEEN ?1 AND ?2; a row with a value of another kind is read again by
// rowid (?1) through `figures_sql`, the statement of rollup_row_columns(true), so that SQLite
// itself computes its figures. `twin_sql` gives the twin class of the row with rowid ?1, for
// rows whose stored values are not of the kinds the match in C++ assumes (a text where a
// number belongs): then SQLite itself judges every session row.
Result<SpanSums> sum_span(Statement& scan, Statement& figures_sql, Statement& twin_sql, TextCache& texts,
                          const TwinTexts& t, std::int64_t ha, std::int64_t hb);

// A row's time and rowid, as the time index orders them.
struct RowTime {
    std::int64_t at, rowid;
    bool operator==(const RowTime&) const = default;
    bool operator<(const RowTime& o) const { return at != o.at ? at < o.at : rowid < o.rowid; }
};

// sum_span for a reader whose snapshot has no time index: `rows` are the snapshot's rows
// sorted by time and rowid, and `by_rowid` reads kRawSumColumns of the row with rowid ?1.
// The rows are read in the order the time index gives them (newest first with
// `newest_first`, as sum_span's scan reads a log written newest first), so that the sums,
// their lists of first-token times included, come out the same.
Result<SpanSums> sum_span_rows(Statement& by_rowid, Statement& figures_sql, Statement& twin_sql, TextCache& texts,
                               const TwinTexts& t, std::int64_t ha, std::int64_t hb, std::span<const RowTime> rows,
                               bool newest_first);

} // namespace quvix::database::rollup_detail
