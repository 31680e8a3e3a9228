#include "live/mode/client_config_lock.h"

namespace quvix::live::mode {

std::shared_ptr<ClientConfigLock> ClientConfigLocks::lock_for(std::string_view key) {
    std::string owned(key);
    {
        std::shared_lock read(m_mutex);
        if (auto it = m_locks.find(owned); it != m_locks.end()) return it->second;
    }
    // Another caller may have inserted the key between the two locks: look again.
    std::unique_lock write(m_mutex);
    auto& slot = m_locks[std::move(owned)];
    if (!slot) slot = std::make_shared<ClientConfigLock>();
    return slot;
}

ClientConfigGuard lock_client_config_blocking(ClientConfigLocks& locks, std::string_view key) {
    // The registry's lock is released inside lock_for, before the wait below.
    return ClientConfigGuard(locks.lock_for(key));
}

std::shared_ptr<ClientConfigLocks> shared_client_config_locks() {
    // Shared by the managed application state and the services without one; lives as long as
    // the process.
    static const std::shared_ptr<ClientConfigLocks> locks = std::make_shared<ClientConfigLocks>();
    return locks;
}

} // namespace quvix::live::mode
