#pragma once
// What a session reader may build, not only what it may read: the byte caps of the readers
// bound the text, but a text of `[0,0,…]` within them parses into gigabytes. A value tree
// past the node budget (or its estimated parsed size past the byte budget) is passed over
// before it is parsed, and the reader counts it where its result keeps errors. Readers that
// run in parallel share one memory budget for the whole pass: a large text or parse first
// reserves its share, so eight large sessions read at once do not add up.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quvix::clients::shared {

struct SessionValueLimits {
    std::size_t max_nodes = 4'000'000;           // values of one session (lists and objects included)
    std::size_t max_depth = 1'000;               // lists and objects inside one another
    std::size_t max_parsed_bytes = 256ULL << 20; // estimated size of its parsed form
    std::size_t shared_bytes = 320ULL << 20;     // reserved at once by all readers together
    std::size_t reserve_from_bytes = 1ULL << 20; // smaller amounts are not worth reserving
};

SessionValueLimits session_value_limits();
namespace detail {
// The budgets in force (tests make them small so that their fixtures stay small). Read on
// every line of every session: atomics rather than a lock the reader threads share.
struct SessionLimitsStore {
    std::atomic<std::size_t> max_nodes{SessionValueLimits{}.max_nodes};
    std::atomic<std::size_t> max_depth{SessionValueLimits{}.max_depth};
    std::atomic<std::size_t> max_parsed_bytes{SessionValueLimits{}.max_parsed_bytes};
    std::atomic<std::size_t> shared_bytes{SessionValueLimits{}.shared_bytes};
    std::atomic<std::size_t> reserve_from_bytes{SessionValueLimits{}.reserve_from_bytes};
};
extern SessionLimitsStore session_limits_store;
} // namespace detail

// One pass over a JSON text (need not be valid): the values it would parse into, counted by
// the brackets and commas outside strings, a size estimate of the parsed form, and how deep
// its lists and objects lie inside one another. A deep text costs a parser far more than its
// values do (a frame of the parser's own per level, and a whole object per level for
// `{"a":{"a":…`), and no client writes one nested a thousand deep: depth is judged before
// the parse, as size is.
struct JsonTextShape {
    std::size_t nodes = 0;
    std::size_t parsed_bytes = 0;
    std::size_t depth = 0;
};
JsonTextShape measure_json_text(std::string_view text);

// Whether a text of one session (or the whole session, for a reader that keeps all of it)
// fits the budgets. False also counts a skipped value on this thread (see below).
bool session_value_fits(std::string_view text);
bool session_value_fits(const JsonTextShape& shape);

// Values this thread passed over since the last call; the reader that owns the result
// takes them and counts them as errors.
std::size_t take_session_value_skips();
void note_session_value_skipped();

// A share of the pass's memory budget, given back when it is destroyed. Amounts below
// `reserve_from_bytes` take nothing. Waiting for a share never happens while this thread
// holds another share of its own (growing gives the old share back first), so readers
// cannot block each other for good; a share larger than the whole budget waits until the
// budget is entirely free.
class SessionMemoryShare {
  public:
    SessionMemoryShare() = default;
    explicit SessionMemoryShare(std::size_t bytes) { grow_to(bytes); }
    SessionMemoryShare(SessionMemoryShare&& other) noexcept;
    SessionMemoryShare& operator=(SessionMemoryShare&& other) noexcept;
    SessionMemoryShare(const SessionMemoryShare&) = delete;
    SessionMemoryShare& operator=(const SessionMemoryShare&) = delete;
    ~SessionMemoryShare() { release(); }

    void grow_to(std::size_t bytes);
    void release();
    std::size_t bytes() const { return m_bytes; }
    // While this share lives, it pays for the parses on this thread: a reader that holds a
    // long line takes one share for the line and its parse, as a second share beside the
    // first would be taken without waiting and go past the budget (see admit_session_value).
    // `held_beside`: bytes the share already pays for that the parses must leave to it.
    void cover_parses(std::size_t held_beside = 0);

  private:
    std::size_t m_bytes = 0;
    std::size_t m_held_beside = 0;
    bool m_covers = false;
};

// The share a text about to be parsed needs (its estimated parsed form and `also_held`
// bytes the caller keeps beside it), or none when the text is past the budgets (counted
// as a skip). Keep the share while the parsed value lives. A parse whose share is more than
// the whole shared budget is past it too, and so, on a thread whose share covers its parses,
// is a text that with its share does not fit in that one.
std::optional<SessionMemoryShare> admit_session_value(std::string_view text, std::size_t also_held = 0);

// A session file read whole to be parsed whole (one JSON document), with the share of the
// process's budget that its text and its parse need: the text, the parsed document and the
// parser's buffer of the string it reads (as long as the text at most). The share is taken
// before the file is read, from its size, and held while the text and its document live.
struct BudgetedSessionText {
    std::string text;
    SessionMemoryShare share;
};
struct BudgetedSessionReadError {
    enum class Kind { past_budget, read, not_utf8 };
    Kind kind = Kind::read;
    std::string text; // the read's error for `read`
};
// A file whose text alone is more than a third of the budget cannot be parsed within it and
// is passed over by its size, unread (past_budget, as is a document past the value budget).
// No thread waits for its share while it holds text it has not reserved: a document with
// more values than its size let the first share cover is given back and read again under a
// larger one, once.
std::expected<BudgetedSessionText, BudgetedSessionReadError>
read_session_text_within_budget(const std::filesystem::path& path, std::uint64_t max_bytes);

// How much of the shared budget is reserved right now, and the most since the last call;
// for tests and benchmarks.
std::size_t session_memory_reserved();
std::size_t take_session_memory_peak();

} // namespace quvix::clients::shared
