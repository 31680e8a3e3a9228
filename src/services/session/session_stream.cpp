#include "services/session/session_stream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <optional>

#include "services/session/session_content.h"

namespace quvix::services::session {

namespace {

using Clock = std::chrono::steady_clock;

// Past `give_up`, a session whose first messages are still unsettled (a call whose result
// would complete it never came) is sent whole once it is read, as a session that offers none.
std::atomic<std::int64_t> g_give_up_ms{FirstChunkWaits{}.give_up.count()};

Clock::time_point stream_now() {
    const auto& now = detail::stream_clock_override();
    return now ? now() : Clock::now();
}

std::uint64_t elapsed_ms(Clock::time_point since) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(stream_now() - since).count());
}

Json header_chunk(std::uint64_t total, const std::vector<TurnSummary>& turns, bool cached, std::uint64_t parse_ms) {
    Json list = Json::array();
    for (const auto& t : turns) list.push_back(core::codec::write_turn_summary(t));
    Json out = Json::object();
    out["type"] = "header";
    out["total"] = total;
    out["turns"] = std::move(list);
    out["cached"] = cached;
    out["parseMs"] = parse_ms;
    return out;
}

Json messages_chunk(const std::vector<SessionMessage>& messages, std::size_t first, std::size_t end) {
    Json list = Json::array();
    for (std::size_t i = first; i < end; ++i) list.push_back(core::codec::write_session_message(messages[i]));
    Json out = Json::object();
    out["type"] = "messages";
    out["start"] = static_cast<std::uint64_t>(first);
    out["messages"] = std::move(list);
    return out;
}

// Sends the first messages of a session while its loader still reads the rest: a header whose
// count is extrapolated from the share of the file read and whose outline covers these
// messages, then the messages. The header sent once the session is read replaces it, and a
// messages chunk from the first message that came out different replaces what the page holds
// from there on.
class FirstChunk final : public clients::EarlyMessages {
  public:
    FirstChunk(const SessionChunkChannel& channel, Clock::time_point started)
        : m_channel(channel), m_started(started), m_reading(started),
          m_give_up(std::chrono::milliseconds(g_give_up_ms.load())) {}

    // The give-up wait is the reader's: checks of the source before it (its fingerprint, which
    // for a session of many files can take longer than the wait) do not use it up.
    void reading_begins() override { m_reading = stream_now(); }
    bool wants_more() const override { return !m_sent && stream_now() - m_reading < m_give_up; }

    bool offer(std::vector<SessionMessage> messages, double read_fraction) override {
        if (m_sent) return true;
        for (auto& m : messages) {
            m_sizes.push_back(message_json_len(m));
            m_messages.push_back(std::move(m));
        }
        // Only batches the plan has closed go out, however long the reader takes: the plan is
        // greedy, so the closed batches of a prefix are the first batches of the whole session,
        // and the rest planned from there gives the whole session's plan. An open batch sent
        // early would shift every boundary after it by what the reader had read by then.
        const auto plan = plan_message_chunks(m_sizes);
        std::size_t closed = plan.empty() ? 0 : plan.size() - 1;
        if (!plan.empty() && plan.back().second - plan.back().first >= kChunkMaxMessages) closed = plan.size();
        if (closed == 0) return true;
        m_sent = true;
        std::uint64_t total = m_messages.size();
        if (read_fraction > 0 && read_fraction < 1)
            total = std::max(total, static_cast<std::uint64_t>(static_cast<double>(total) / read_fraction));
        m_messages.resize(plan[closed - 1].second);
        if (!send(header_chunk(total, build_turn_summaries(m_messages), false, elapsed_ms(m_started)))) return false;
        for (std::size_t i = 0; i < closed; ++i)
            if (!send(messages_chunk(m_messages, plan[i].first, plan[i].second))) return false;
        return true;
    }

    // The messages the page holds from this stream so far.
    const std::vector<SessionMessage>& sent() const {
        static const std::vector<SessionMessage> none;
        return m_sent ? m_messages : none;
    }
    const std::optional<std::string>& failure() const { return m_failure; }

  private:
    bool send(const Json& chunk) {
        auto sent = send_session_chunk(m_channel, chunk);
        if (!sent) m_failure = std::move(sent).error();
        return sent.has_value();
    }

    const SessionChunkChannel& m_channel;
    Clock::time_point m_started, m_reading;
    std::chrono::milliseconds m_give_up;
    bool m_sent = false;
    std::vector<SessionMessage> m_messages;
    std::vector<std::uint64_t> m_sizes;
    std::optional<std::string> m_failure;
};

// The first message the page holds that the whole session gives otherwise (or the first it
// does not hold).
std::size_t first_difference(const std::vector<SessionMessage>& sent, const std::vector<SessionMessage>& messages) {
    const std::size_t common = std::min(sent.size(), messages.size());
    for (std::size_t i = 0; i < common; ++i)
        if (!(sent[i] == messages[i])) return i;
    return common;
}

} // namespace

void set_first_chunk_waits(FirstChunkWaits waits) { g_give_up_ms = waits.give_up.count(); }

std::function<std::chrono::steady_clock::time_point()>& detail::stream_clock_override() {
    static std::function<std::chrono::steady_clock::time_point()> now;
    return now;
}

std::vector<std::pair<std::size_t, std::size_t>> plan_message_chunks(const std::vector<std::uint64_t>& sizes) {
    std::vector<std::pair<std::size_t, std::size_t>> plan;
    std::size_t first = 0;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const bool open = i > first;
        if (open && (i - first >= kChunkMaxMessages || bytes + sizes[i] > kChunkMaxBytes)) {
            plan.emplace_back(first, i);
            first = i;
            bytes = 0;
        }
        bytes += sizes[i];
    }
    if (first < sizes.size()) plan.emplace_back(first, sizes.size());
    return plan;
}

SessionResult<void> send_session_chunk(const SessionChunkChannel& channel, const Json& chunk) {
    try {
        if (!channel(chunk)) return std::unexpected(std::string("Failed to send session chunk: channel closed"));
    } catch (const nlohmann::json::type_error& e) {
        // The channel writes the chunk as JSON text: a text that is not UTF-8 cannot be.
        return std::unexpected(std::string("Failed to serialize session chunk: ") + e.what());
    } catch (const std::exception& e) {
        return std::unexpected(std::string("Failed to send session chunk: ") + e.what());
    }
    return {};
}

SessionResult<void> stream_session_messages(std::string_view provider_id, std::string_view source_path,
                                            const SessionChunkChannel& channel) {
    FirstChunk first(channel, stream_now());
    auto loaded = load_session_content(provider_id, source_path, &first);
    // The page stopped listening while the session was read: nothing more is sent.
    if (first.failure()) return std::unexpected(*first.failure());
    if (!loaded) {
        Json error = Json::object();
        error["type"] = "error";
        error["message"] = loaded.error();
        (void)send_session_chunk(channel, error);
        return std::unexpected(std::move(loaded).error());
    }
    // The chunks are built from the shared content: a cache eviction meanwhile frees nothing
    // this stream still sends.
    const SharedSessionContent content = loaded->content;
    const std::vector<SessionMessage>& sent = first.sent();
    const std::size_t from = first_difference(sent, content->messages);
    const std::size_t total = content->messages.size();
    auto sent_header =
        send_session_chunk(channel, header_chunk(total, content->turns, loaded->cached, loaded->parse_ms));
    if (!sent_header) return sent_header;
    // A page holding more messages than the session has is cut back to them.
    if (from == total && sent.size() > total)
        if (auto cut = send_session_chunk(channel, messages_chunk(content->messages, total, total)); !cut) return cut;
    const std::vector<std::uint64_t> rest(content->message_sizes.begin() + static_cast<std::ptrdiff_t>(from),
                                          content->message_sizes.end());
    for (const auto& [first_index, end] : plan_message_chunks(rest))
        if (auto chunk = send_session_chunk(channel, messages_chunk(content->messages, from + first_index, from + end));
            !chunk)
            return chunk;
    Json done = Json::object();
    done["type"] = "done";
    done["payloadBytes"] = content->total_bytes;
    return send_session_chunk(channel, done);
}

SessionResult<std::string> session_messages_text(std::string_view provider_id, std::string_view source_path) {
    auto loaded = load_session_content(provider_id, source_path);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    const SharedSessionContent content = loaded->content;
    std::string out;
    out.reserve(static_cast<std::size_t>(content->total_bytes) + content->messages.size() + 2);
    out += '[';
    for (std::size_t i = 0; i < content->messages.size(); ++i) {
        if (i > 0) out += ',';
        out += to_json_compact(core::codec::write_session_message(content->messages[i]));
    }
    out += ']';
    return out;
}

} // namespace quvix::services::session
