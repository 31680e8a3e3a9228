/*
 * Keeps the latest build progress in one process-wide slot and sends it to the page as an event.
 * Publishing fills the slot before emitting, so a handler that then asks for the status finds the
 * slot already updated.
 */
#include "services/session/index/index_status.h"

#include <mutex>

#include "app/events.h"

namespace quvix::services::session::index {

namespace {

struct IndexStatusSlot {
    std::mutex mutex;
    SessionIndexStatus status;
};

IndexStatusSlot& session_index_status() {
    static IndexStatusSlot slot;
    return slot;
}

} // namespace

const core::codec::RecordCodec<SessionIndexStatus>& session_index_status_codec() {
    static const core::codec::RecordCodec<SessionIndexStatus> codec = [] {
        core::codec::RecordCodec<SessionIndexStatus> c("SessionIndexStatus");
        c.required("running", &SessionIndexStatus::running)
            .required("processed", &SessionIndexStatus::processed)
            .required("total", &SessionIndexStatus::total);
        return c;
    }();
    return codec;
}

Json session_index_status_json(const SessionIndexStatus& status) { return session_index_status_codec().write(status); }

SessionIndexStatus current_index_status() {
    auto& slot = session_index_status();
    std::lock_guard lock(slot.mutex);
    // The return value is copied before the guard unlocks, so the three fields come from the same
    // publish.
    return slot.status;
}

void publish_index_status(const SessionIndexStatus& status, app::EventSink& events) {
    {
        // This block ends the lock before the emit: a handler reading the status on this thread
        // would otherwise lock the same mutex twice. With concurrent publishers, events may
        // therefore leave in another order than the stores.
        auto& slot = session_index_status();
        std::lock_guard lock(slot.mutex);
        slot.status = status;
    }
    try {
        events.emit(kSessionIndexStatusEvent, session_index_status_json(status));
    } catch (...) {
        // The page may be gone; the status stays readable through the commands.
    }
}

void reset_index_status() {
    auto& slot = session_index_status();
    std::lock_guard lock(slot.mutex);
    slot.status = SessionIndexStatus{};
}

} // namespace quvix::services::session::index
