#pragma once
// A session loader that reads its log from the first line to the last can let the first
// messages be shown before it is done: every so often it offers the leading messages it takes
// to be final, in order, for as long as the taker still wants them. The loader's own result
// stays the whole truth: a message offered early that the rest of the log changes (a tool
// result completing an earlier call, usage that arrives late) is the taker's to correct from
// that result.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "records/session.h"

namespace quvix::clients {

class EarlyMessages {
  public:
    virtual ~EarlyMessages() = default;
    // False once the taker has what it needs; the loader then stops offering.
    virtual bool wants_more() const = 0;
    // The messages that follow those offered before (possibly none: a chance to decide on
    // time). `read_fraction`: the share of the source read so far, 0 when not known. False:
    // stop reading, nobody waits for the session any longer.
    virtual bool offer(std::vector<SessionMessage> messages, double read_fraction) = 0;
    // Whoever runs the loader says so right before it starts, after its own checks: waits the
    // taker keeps on the reading count from here.
    virtual void reading_begins() {}
    // A loader whose early messages come from a look of its own, and which then reads its whole
    // source afresh, says so between the two: what it reads from here on is what it returns.
    // False: stop (the loader answers kEarlyMessagesStopped).
    virtual bool whole_read_begins() { return true; }
};

// The error a loader answers when its taker stopped it.
inline constexpr std::string_view kEarlyMessagesStopped = "session loading stopped";

// Lines a loader reads between two offers: a look at its state costs a pass over the calls
// still waiting for their results.
inline constexpr std::uint32_t kEarlyOfferLines = 16;
inline constexpr std::uint32_t kEarlyOfferMaxLines = 4096;

// When a loader offers: every 16 lines at first; an offer that finds nothing settled doubles
// the wait (up to 4,096 lines), so a session held back from its start (a call whose result never
// comes) costs its loader a look now and then only.
class EarlyOfferPace {
  public:
    bool due() {
        if (++m_lines < m_every) return false;
        m_lines = 0;
        return true;
    }
    void offered(std::size_t count) {
        m_every = count > 0 ? kEarlyOfferLines : std::min(m_every * 2, kEarlyOfferMaxLines);
    }

  private:
    std::uint32_t m_lines = 0;
    std::uint32_t m_every = kEarlyOfferLines;
};

} // namespace quvix::clients
