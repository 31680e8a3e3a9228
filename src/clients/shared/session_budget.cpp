#include "clients/shared/session_budget.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/text/unicode.h"
#include "platform/file_read.h"

namespace quvix::clients::shared {

namespace {

// Per value of our JSON type: the value itself, its slot in a list or the key beside it in
// an object, and the spare room of a growing list.
constexpr std::size_t kParsedBytesPerNode = 48;
// Texts up to this size are not measured for depth alone (see session_value_fits).
constexpr std::size_t kDepthFreeBytes = 1U << 20;

thread_local std::size_t t_session_value_skips = 0;
// Shares this thread holds: one that already holds a share takes another without waiting,
// as waiting while holding could block two readers on each other.
thread_local int t_session_shares_held = 0;
// The bytes of the share that pays for this thread's parses (none: each parse takes its own).
thread_local std::size_t t_session_parse_cover = 0;

class SessionMemoryPool {
  public:
    // Blocks until `bytes` (capped to the whole budget) are free, then takes them. A thread
    // that may not wait (it holds a share already) gets what is free, possibly nothing: the
    // shares of the whole process never add up to more than the budget.
    std::size_t take(std::size_t bytes, bool may_wait) {
        const std::size_t capacity = session_value_limits().shared_bytes;
        std::unique_lock lock(m_mutex);
        bytes = std::min(bytes, capacity);
        if (may_wait)
            m_changed.wait(lock, [&] { return m_reserved + bytes <= capacity || m_reserved == 0; });
        else
            bytes = std::min(bytes, capacity - std::min(m_reserved, capacity));
        m_reserved += bytes;
        m_peak = std::max(m_peak, m_reserved);
        return bytes;
    }
    void give_back(std::size_t bytes) {
        {
            std::lock_guard lock(m_mutex);
            m_reserved -= std::min(bytes, m_reserved);
        }
        m_changed.notify_all();
    }
    std::size_t reserved() {
        std::lock_guard lock(m_mutex);
        return m_reserved;
    }
    std::size_t take_peak() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_peak, m_reserved);
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_reserved = 0;
    std::size_t m_peak = 0;
};

// Never destroyed: reader threads may still give shares back while the program ends.
SessionMemoryPool& session_memory_pool() {
    static auto* pool = new SessionMemoryPool();
    return *pool;
}

} // namespace

SessionValueLimits session_value_limits() {
    SessionValueLimits limits;
    limits.max_nodes = detail::session_limits_store.max_nodes.load(std::memory_order_relaxed);
    limits.max_depth = detail::session_limits_store.max_depth.load(std::memory_order_relaxed);
    limits.max_parsed_bytes = detail::session_limits_store.max_parsed_bytes.load(std::memory_order_relaxed);
    limits.shared_bytes = detail::session_limits_store.shared_bytes.load(std::memory_order_relaxed);
    limits.reserve_from_bytes = detail::session_limits_store.reserve_from_bytes.load(std::memory_order_relaxed);
    return limits;
}

namespace detail {
SessionLimitsStore session_limits_store;
} // namespace detail

namespace {

// The first '"' or '\\' at or after `from`, or the text's size: eight bytes at a time, since
// most of a session line is the inside of its strings.
std::size_t next_quote_or_escape(std::string_view text, std::size_t from) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    const auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    std::size_t i = from;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        if constexpr (std::endian::native == std::endian::little) {
            const std::uint64_t hits = zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\'));
            // The lowest flag is exact; those above a first hit may be false.
            if (hits != 0) return i + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
        } else {
            break;
        }
    }
    for (; i < text.size(); ++i)
        if (text[i] == '"' || text[i] == '\\') return i;
    return text.size();
}

} // namespace

JsonTextShape measure_json_text(std::string_view text) {
    std::size_t structure = 0, string_bytes = 0, depth = 0, deepest = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i++];
        if (c == '[' || c == '{') {
            ++structure;
            deepest = std::max(deepest, ++depth);
        } else if (c == ',') {
            ++structure;
        } else if (c == ']' || c == '}') {
            depth -= depth > 0 ? 1 : 0;
        } else if (c == '"') {
            // Every byte after the opening quote counts, the closing one too; an escaped byte
            // ends nothing.
            for (;;) {
                const std::size_t special = next_quote_or_escape(text, i);
                string_bytes += special - i;
                if (special == text.size()) {
                    i = special;
                    break;
                }
                ++string_bytes;
                if (text[special] == '"') {
                    i = special + 1;
                    break;
                }
                if (special + 1 < text.size()) ++string_bytes;
                i = std::min(special + 2, text.size());
            }
        }
    }
    JsonTextShape shape;
    shape.nodes = structure + 1;
    shape.parsed_bytes = shape.nodes * kParsedBytesPerNode + string_bytes;
    shape.depth = deepest;
    return shape;
}

bool session_value_fits(const JsonTextShape& shape) {
    const auto limits = session_value_limits();
    if (shape.nodes <= limits.max_nodes && shape.parsed_bytes <= limits.max_parsed_bytes &&
        shape.depth <= limits.max_depth)
        return true;
    note_session_value_skipped();
    return false;
}

bool session_value_fits(std::string_view text) {
    const auto limits = session_value_limits();
    // A text this short cannot hold more values than it has bytes; below a mebibyte it cannot
    // nest deep enough to cost its parser more than a few tens of megabytes either, and is not
    // worth the pass that measures its depth.
    if (text.size() < limits.max_nodes && text.size() * (kParsedBytesPerNode + 1) <= limits.max_parsed_bytes &&
        (text.size() <= limits.max_depth || text.size() <= kDepthFreeBytes))
        return true;
    return session_value_fits(measure_json_text(text));
}

std::size_t take_session_value_skips() { return std::exchange(t_session_value_skips, 0); }

void note_session_value_skipped() { ++t_session_value_skips; }

SessionMemoryShare::SessionMemoryShare(SessionMemoryShare&& other) noexcept
    : m_bytes(std::exchange(other.m_bytes, 0)), m_held_beside(std::exchange(other.m_held_beside, 0)),
      m_covers(std::exchange(other.m_covers, false)) {}

SessionMemoryShare& SessionMemoryShare::operator=(SessionMemoryShare&& other) noexcept {
    if (this != &other) {
        release();
        m_bytes = std::exchange(other.m_bytes, 0);
        m_held_beside = std::exchange(other.m_held_beside, 0);
        m_covers = std::exchange(other.m_covers, false);
    }
    return *this;
}

void SessionMemoryShare::grow_to(std::size_t bytes) {
    if (bytes <= m_bytes) return;
    if (bytes < session_value_limits().reserve_from_bytes) return;
    const bool covers = m_covers;
    // Given back before waiting: a thread never waits while it holds a share.
    release();
    m_bytes = session_memory_pool().take(bytes, t_session_shares_held <= 0);
    // Only a share that holds bytes counts: one that got nothing is never released, and
    // counted it would keep this thread from ever waiting again (every later share of the
    // thread would get only what happens to be free).
    if (m_bytes > 0) ++t_session_shares_held;
    if (covers) cover_parses(m_held_beside);
}

void SessionMemoryShare::cover_parses(std::size_t held_beside) {
    if (m_bytes == 0) return;
    m_covers = true;
    m_held_beside = held_beside;
    // Never 0, which would read as no cover at all: a share that holds only its lines leaves
    // no room to parse them.
    t_session_parse_cover = std::max<std::size_t>(m_bytes - std::min(held_beside, m_bytes), 1);
}

void SessionMemoryShare::release() {
    if (m_covers) {
        t_session_parse_cover = 0;
        m_covers = false;
    }
    if (m_bytes == 0) return;
    --t_session_shares_held;
    session_memory_pool().give_back(std::exchange(m_bytes, 0));
}

std::optional<SessionMemoryShare> admit_session_value(std::string_view text, std::size_t also_held) {
    const auto limits = session_value_limits();
    // Short texts are neither measured nor reserved: they cannot be past the budgets (a text
    // has fewer values than bytes), and their parse is not worth a lock.
    const std::size_t bound = text.size() * (kParsedBytesPerNode + 1);
    const std::size_t cover = t_session_parse_cover;
    if (bound < limits.reserve_from_bytes && text.size() < limits.max_nodes && bound <= limits.max_parsed_bytes &&
        (cover == 0 || text.size() + bound + also_held <= cover))
        return cover != 0 ? SessionMemoryShare() : SessionMemoryShare(also_held);
    const JsonTextShape shape = measure_json_text(text);
    if (!session_value_fits(shape)) return std::nullopt;
    const std::size_t need = shape.parsed_bytes + also_held;
    // The share that covers this thread's parses holds the text too. Past it, or past the
    // whole budget, the parse would go beyond the budget even with no other reader.
    if (cover != 0 ? text.size() + need > cover : need > limits.shared_bytes) {
        note_session_value_skipped();
        return std::nullopt;
    }
    if (cover != 0) return SessionMemoryShare();
    SessionMemoryShare share(need);
    // Taken beside another share of this thread's, when less than that was free.
    if (need >= limits.reserve_from_bytes && share.bytes() < need) {
        note_session_value_skipped();
        return std::nullopt;
    }
    return share;
}

std::expected<BudgetedSessionText, BudgetedSessionReadError>
read_session_text_within_budget(const std::filesystem::path& path, std::uint64_t max_bytes) {
    using Kind = BudgetedSessionReadError::Kind;
    const auto limits = session_value_limits();
    BudgetedSessionText out;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size <= max_bytes) {
        if (size > limits.shared_bytes / 3) return std::unexpected(BudgetedSessionReadError{Kind::past_budget, {}});
        // Room for the values beside the text and its strings: most documents need no second read.
        out.share.grow_to(static_cast<std::size_t>(std::min<std::uint64_t>(4 * size, limits.shared_bytes)));
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto bytes = platform::read_regular_file(path, max_bytes);
        if (!bytes) return std::unexpected(BudgetedSessionReadError{Kind::read, bytes.error().io.text()});
        if (!core::text::is_valid_utf8(*bytes)) return std::unexpected(BudgetedSessionReadError{Kind::not_utf8, {}});
        const JsonTextShape shape = measure_json_text(*bytes);
        if (!session_value_fits(shape)) return std::unexpected(BudgetedSessionReadError{Kind::past_budget, {}});
        const std::size_t need = 2 * bytes->size() + shape.parsed_bytes;
        if (need < limits.reserve_from_bytes || need <= out.share.bytes()) {
            out.text = std::move(*bytes);
            return out;
        }
        if (need > limits.shared_bytes || attempt > 0) break;
        *bytes = std::string();
        out.share.grow_to(need);
    }
    note_session_value_skipped();
    return std::unexpected(BudgetedSessionReadError{Kind::past_budget, {}});
}

std::size_t session_memory_reserved() { return session_memory_pool().reserved(); }

std::size_t take_session_memory_peak() { return session_memory_pool().take_peak(); }

} // namespace quvix::clients::shared
