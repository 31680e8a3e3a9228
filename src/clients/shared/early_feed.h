#pragma once
// The side of early messages a loader that settles its messages one at a time needs: each
// message it knows final is copied, labelled as the whole list will be labelled, and kept
// until the next offer; offers go out at the pace of `EarlyOfferPace`, for as long as the
// taker wants them. Without a taker (or once it has what it needs) nothing is copied.

#include <utility>
#include <vector>

#include "clients/early_messages.h"
#include "clients/shared/session_blocks.h"

namespace quvix::clients::shared {

class EarlyMessageFeed {
  public:
    explicit EarlyMessageFeed(EarlyMessages* taker) : m_taker(taker) {}

    bool active() const { return m_taker != nullptr; }

    // A message that nothing read later can change, in the loader's final order.
    void settle(const SessionMessage& message) {
        if (m_taker == nullptr) return;
        SessionMessage copy = message;
        m_labeller.label(copy);
        m_pending.push_back(std::move(copy));
    }

    // One record read; `read_fraction` as the taker takes it. At the pace, what settled is
    // offered. False: the taker stopped the reading (the loader answers kEarlyMessagesStopped).
    bool record_read(double read_fraction) {
        if (m_taker == nullptr || !m_pace.due()) return true;
        if (!m_taker->wants_more()) {
            m_taker = nullptr;
            m_pending.clear();
            return true;
        }
        m_pace.offered(m_pending.size());
        std::vector<SessionMessage> out;
        out.swap(m_pending);
        return m_taker->offer(std::move(out), read_fraction);
    }

  private:
    EarlyMessages* m_taker;
    UserTurnLabeller m_labeller;
    EarlyOfferPace m_pace;
    std::vector<SessionMessage> m_pending;
};

} // namespace quvix::clients::shared
