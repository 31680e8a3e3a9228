/*
 * Probes the lock from a joined helper thread, because try_lock on a mutex the caller already owns
 * is undefined.
 */
#include "clients/mcp_chain_part_testing.h"

#include <thread>

namespace quvix::clients {

bool McpFileLockTestAccess::held(McpFileLock& lock) {
    bool free = false;
    std::thread([&lock, &free] {
        free = lock.m_mutex.try_lock();
        if (free) lock.m_mutex.unlock();
    }).join();
    return !free;
}

} // namespace quvix::clients
