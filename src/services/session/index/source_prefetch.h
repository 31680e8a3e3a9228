#pragma once
// Reading ahead of the index writer. The writer stores sources one after another in list
// order, each in its own transaction on the single index connection; what comes before a
// write (resolving the source, comparing its change detector, loading and parsing the
// session, extracting and lower-casing its texts) needs no index lock, so worker threads do
// it for the next few sources while the writer is busy with the current one.
//
// Workers claim sources in list order and never run more than a window of sources, or a
// budget of prepared text bytes, ahead of the writer (the source the writer waits for is
// always allowed, so one huge session cannot stall the build). The writer takes the results
// in list order, so what is written, and every log line about it, comes out as if the
// sources were visited one by one.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "services/session/index/index_build.h"

namespace quvix::services::session::index {

// One source as a worker left it for the writer.
struct PreparedIndexSource {
    enum class Outcome {
        Skipped,    // could not be resolved or fingerprinted (or the build stopped)
        Unchanged,  // the stored detector equals the current one; nothing was read
        LoadFailed, // `error` holds the loader's error text
        Ready,      // `messages` are to be written, their lower-cased forms prepared
    };
    Outcome outcome = Outcome::Skipped;
    ResolvedIndexSource resolved;
    std::string error;
    std::vector<IndexedMessageText> messages;
    std::exception_ptr fault; // an exception of a reader, to be raised on the writer's thread
};

// Resolves, compares and loads one source on the calling thread (what a worker does).
// `resolve_mutex` guards `revisions`, which workers share.
PreparedIndexSource prepare_index_source(const SessionIndexBackend& backend, const IndexSourceKey& source,
                                         SqliteRevisionContext& revisions, std::mutex& resolve_mutex);

// Fills the lower-cased form of each message that has none yet.
void normalize_indexed_messages(std::vector<IndexedMessageText>& messages);

struct PrefetchLimits {
    std::size_t workers = 1;
    std::size_t window = 2;             // sources prepared ahead of the one the writer takes
    std::size_t budget_bytes = 1 << 28; // prepared text (original and lower-cased) held at once
};

// The limits for this machine: a worker per spare core (at most 6), a window of twice that.
PrefetchLimits default_prefetch_limits();

class IndexSourcePrefetcher {
  public:
    IndexSourcePrefetcher(const SessionIndexBackend& backend, const std::vector<IndexSourceKey>& sources,
                          SqliteRevisionContext& revisions, PrefetchLimits limits);
    IndexSourcePrefetcher(const IndexSourcePrefetcher&) = delete;
    IndexSourcePrefetcher& operator=(const IndexSourcePrefetcher&) = delete;
    // Stops the workers (a source being prepared is finished first) and joins them.
    ~IndexSourcePrefetcher();

    // The prepared source `index`, waiting for it. Sources are taken in order, each once.
    PreparedIndexSource take(std::size_t index);

  private:
    void work();
    bool may_claim_locked() const;

    const SessionIndexBackend& m_backend;
    const std::vector<IndexSourceKey>& m_sources;
    SqliteRevisionContext& m_revisions;
    PrefetchLimits m_limits;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::optional<PreparedIndexSource>> m_ready;
    std::size_t m_next_claim = 0; // the next source a worker takes up
    std::size_t m_next_take = 0;  // the next source the writer takes
    std::size_t m_held_bytes = 0;
    bool m_stopping = false;

    std::mutex m_resolve_mutex;
    std::vector<std::thread> m_workers;
};

} // namespace quvix::services::session::index
