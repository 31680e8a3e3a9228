#pragma once
// The session-usage import's readers, shared by every client's importer. A client hands its
// files as one list of reads; the process's reading pool takes them from one queue across
// every list open at that moment, largest first among those near their writer's place, and
// the one writer takes each list's reads back in list order. A list bounds what it holds
// ahead of its writer (files and bytes), so memory stays bounded however large the home is.
// A client keeps only what is its own: which files, how one is read, how its rows are written.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quvix::clients::shared {

struct UsageReadLimits {
    // At most this many files past the writer's place are read ahead of it...
    std::size_t ahead_files = 64;
    // ...holding at most this many unread bytes together (the file the writer waits for is
    // read whatever it weighs).
    std::uint64_t ahead_bytes = std::uint64_t{96} << 20;
    // At most this many of the list's files are read at once; 0 for the pool's size.
    std::size_t readers = 0;
    // Reading for a writer that waits now goes before reading ahead of a later turn.
    bool urgent = true;
    // The reads below it go first from the start (see UsageReadList::need).
    std::size_t need = 0;
    // The list's reads start in list order instead of largest first: for reads made ahead of
    // a writer that will take them in that order, so that what is read first is what it
    // writes first.
    bool in_list_order = false;
};

// One importer's list of reads. `read(i)` runs once for each i below `weights.size()`, on a
// reading thread or on the writer's own when it comes to a read no reader has taken; each
// read touches only what belongs to its index. The destructor starts no further read and
// waits for those in hand, so the list never outlives what its reads refer to.
class UsageReadList {
  public:
    UsageReadList(std::vector<std::uint64_t> weights, std::function<void(std::size_t)> read,
                  UsageReadLimits limits = {});
    ~UsageReadList();
    UsageReadList(const UsageReadList&) = delete;
    UsageReadList& operator=(const UsageReadList&) = delete;

    std::size_t size() const { return m_weights.size(); }
    // The writer's turn for read `i`: returns once it has run, running it here when no reader
    // has started it. Reads are waited for in list order.
    void wait(std::size_t i);
    // The writer's turn for reads `begin` to `end`, all of which it needs before it writes any
    // of them: returns once each has run. The writer runs those no reader has started itself,
    // the largest first, instead of waiting for the first of them in list order.
    void wait_all(std::size_t begin, std::size_t end);
    // The writer is done with read `i` (and those before it): what it held leaves the window
    // ahead, and the readers go on with the files behind it.
    void release(std::size_t i);
    // The writer comes to reads below `end` next: they go before any read further ahead.
    void need(std::size_t end);
    // Starts no further read; those in hand still end.
    void stop();
    // Reads run so far (on any thread); for tests.
    std::size_t started() const;

  private:
    friend class UsageReadQueue;
    enum class State : std::uint8_t { waiting, reading, read, released };
    std::vector<std::uint64_t> m_weights;
    std::function<void(std::size_t)> m_read;
    UsageReadLimits m_limits;
    // All below under the queue's lock.
    std::vector<State> m_states;
    std::size_t m_place = 0;   // the first read not yet released
    std::size_t m_need = 0;    // reads below it go first
    std::uint64_t m_held = 0;  // weights of reads started and not released
    std::size_t m_reading = 0; // reads in hand on a reading thread
    std::size_t m_started = 0;
    bool m_stopped = false;
};

// Frees what a writer is done with on a reading thread, off the writer's path.
void free_on_reader(std::shared_ptr<void> spent);
// Runs `work` on a reading thread, before the reading queued; no one waits for it.
void run_on_reader(std::function<void()> work);

} // namespace quvix::clients::shared
