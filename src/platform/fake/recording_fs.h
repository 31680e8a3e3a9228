#pragma once
// A recorder of the file-system steps the platform layer takes: which files were created and
// written, synced, renamed and deleted, and which folders were synced, in the order they
// happened. The steps themselves still run on the real disk; tests read the log to check the
// order in which a write became durable.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/stand_in.h"

namespace quvix::platform::testing {

using FsEvent = platform::FsEvent;

// Records while it lives; one recorder at a time.
class FsRecorder {
  public:
    FsRecorder();
    ~FsRecorder();
    FsRecorder(const FsRecorder&) = delete;
    FsRecorder& operator=(const FsRecorder&) = delete;

    std::vector<FsEvent> events() const;
    void clear();
    // Puts a label of the test's own into the log (for example a step of an operation).
    void mark(std::string label);
    // How many fsyncs (files and folders) were recorded.
    std::size_t sync_count() const;

    void add(FsEvent event);

  private:
    mutable std::mutex m_mutex;
    std::vector<FsEvent> m_events;
};

// The step to the recorder alive, if any (the machine stand-in's note_fs).
void record_fs_event(FsEvent event);

} // namespace quvix::platform::testing
