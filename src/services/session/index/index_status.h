#pragma once
// The index build's progress: the last published status (behind its own mutex) and the
// event `session-index-status` that carries it to the page.

#include <cstdint>

#include "core/codec/json.h"

namespace quvix::app {
class EventSink;
} // namespace quvix::app

namespace quvix::services::session::index {

inline constexpr const char* kSessionIndexStatusEvent = "session-index-status";

struct SessionIndexStatus {
    bool running = false;
    std::uint64_t processed = 0; // sources visited so far, skipped ones included
    std::uint64_t total = 0;
    bool operator==(const SessionIndexStatus&) const = default;
};

const core::codec::RecordCodec<SessionIndexStatus>& session_index_status_codec();
Json session_index_status_json(const SessionIndexStatus& status);

// A copy of the last published status.
SessionIndexStatus current_index_status();

// Stores the status, releases the lock, then emits the event; a failed emit is ignored.
void publish_index_status(const SessionIndexStatus& status, app::EventSink& events);

// Back to running false, 0 of 0, without an event.
void reset_index_status();

} // namespace quvix::services::session::index

namespace quvix::core::codec {
template <> struct Codec<services::session::index::SessionIndexStatus> {
    static ReadResult<services::session::index::SessionIndexStatus> read(const Json& v) {
        return services::session::index::session_index_status_codec().read(v);
    }
    static Json write(const services::session::index::SessionIndexStatus& s) {
        return services::session::index::session_index_status_codec().write(s);
    }
};
} // namespace quvix::core::codec
