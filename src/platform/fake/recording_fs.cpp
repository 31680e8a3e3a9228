/*
 * Turns each noted file-system step into an entry of the living recorder's log. A step enters at
 * record_fs_event, which finds the recorder through one process-wide pointer and drops the step
 * when there is none. The recorder's own mutex then orders entries that come from several threads.
 */
#include "platform/fake/recording_fs.h"

#include <atomic>

#include "core/text/unicode.h"
#include "platform/fake/testing.h"

namespace quvix::platform {
namespace {
std::atomic<testing::FsRecorder*> g_recorder{nullptr};
} // namespace

std::string FsEvent::text() const {
    switch (kind) {
    case Kind::write:
        return "write " + core::text::path_to_utf8(path);
    case Kind::sync_file:
        return "sync " + core::text::path_to_utf8(path);
    case Kind::sync_dir:
        return "sync dir " + core::text::path_to_utf8(path);
    case Kind::rename:
        return "rename " + core::text::path_to_utf8(path) + " -> " + core::text::path_to_utf8(to);
    case Kind::remove:
        return "remove " + core::text::path_to_utf8(path);
    case Kind::mark:
        return "mark " + core::text::path_to_utf8(path);
    }
    return {};
}

namespace testing {

FsRecorder::FsRecorder() {
    stand_in_for_the_machine();
    g_recorder.store(this);
}
FsRecorder::~FsRecorder() { g_recorder.store(nullptr); }

std::vector<FsEvent> FsRecorder::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

void FsRecorder::clear() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
}

void FsRecorder::mark(std::string label) {
    // The label travels in the path field, so text() gives "mark commit" for the label commit.
    add(FsEvent{FsEvent::Kind::mark, core::text::path_from_text(std::move(label)), {}, std::nullopt});
}

// Writes, renames and marks do not count: write, sync, rename, sync dir gives 2.
std::size_t FsRecorder::sync_count() const {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& e : m_events)
        if (e.kind == FsEvent::Kind::sync_file || e.kind == FsEvent::Kind::sync_dir) ++n;
    return n;
}

void FsRecorder::add(FsEvent event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
}

void record_fs_event(FsEvent event) {
    if (auto* recorder = g_recorder.load()) recorder->add(std::move(event));
}

} // namespace testing
} // namespace quvix::platform
