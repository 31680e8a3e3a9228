#pragma once
// A loaded session sent to the page in pieces over its channel: a header with the turn
// outline, runs of at most 150 messages and 262,144 bytes of message JSON, and a closing
// chunk, so the page shows the outline and the first messages while the rest arrives and no
// bridge message carries a session of many megabytes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "records/session.h"

namespace quvix::services::session {

inline constexpr std::size_t kChunkMaxMessages = 150;
inline constexpr std::uint64_t kChunkMaxBytes = 262'144;

// Ranges [first, end) over the messages, in order and without gaps.
std::vector<std::pair<std::size_t, std::size_t>> plan_message_chunks(const std::vector<std::uint64_t>& sizes);

// Sends one JSON message to the page; false when the page can no longer be reached.
using SessionChunkChannel = std::function<bool(const Json& message)>;

// "Failed to send session chunk: ..." when the channel refuses it.
SessionResult<void> send_session_chunk(const SessionChunkChannel& channel, const Json& chunk);

// After how long, counted from when the reader starts, a start that has not settled is given
// up (the session then goes whole once read). The first messages go early only as complete
// batches, so no wait shifts the batches: `fill` no longer holds anything back and is kept
// for callers that set both.
struct FirstChunkWaits {
    std::chrono::milliseconds fill{100};
    std::chrono::milliseconds give_up{500};
};
// For tests that check the chunks themselves: on a loaded machine the give-up wait can run
// out before a full batch is read, which changes the chunks but not what the page ends with.
void set_first_chunk_waits(FirstChunkWaits waits);

namespace detail {
// The clock the early batches read when a test has replaced it (session_stream_testing.h);
// empty in the program: the steady clock.
std::function<std::chrono::steady_clock::time_point()>& stream_clock_override();
} // namespace detail

// Loads the session and streams it: "header", "messages"..., "done"; or one "error" chunk
// when it cannot be loaded (the command then fails with the same text).
SessionResult<void> stream_session_messages(std::string_view provider_id, std::string_view source_path,
                                            const SessionChunkChannel& channel);

// The messages of one session as the text of one JSON array, written message by message:
// a session of many megabytes is never held as one tree of JSON values.
SessionResult<std::string> session_messages_text(std::string_view provider_id, std::string_view source_path);

} // namespace quvix::services::session
