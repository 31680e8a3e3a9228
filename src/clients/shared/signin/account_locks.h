#pragma once
// One mutex per account, for a request that one account makes at most once at a time (a
// token refresh, an API-base lookup): the second caller waits and then finds the first's
// answer in the cache. `Mutex` is the lock each account gets (a first-come one where the
// order of waiting callers matters).

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quvix::clients::shared::signin {

template <class Mutex = std::mutex> class AccountLocks {
  public:
    std::shared_ptr<Mutex> for_account(const std::string& id) {
        std::lock_guard lock(m_mutex);
        auto& slot = m_locks[id];
        if (!slot) slot = std::make_shared<Mutex>();
        return slot;
    }
    // One account's lock, or every lock when none is named.
    void forget(const std::optional<std::string>& id) {
        std::lock_guard lock(m_mutex);
        if (id)
            m_locks.erase(*id);
        else
            m_locks.clear();
    }

  private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Mutex>> m_locks;
};

} // namespace quvix::clients::shared::signin
