#include "clients/mcp_chain_part.h"

#include <exception>

namespace quvix::clients {

McpFileLock::Guard::Guard(McpFileLock& owner) : m_owner(&owner), m_exceptions(std::uncaught_exceptions()) {}

McpFileLock::Guard::Guard(Guard&& other) noexcept : m_owner(other.m_owner), m_exceptions(other.m_exceptions) {
    other.m_owner = nullptr;
}

McpFileLock::Guard::~Guard() {
    if (!m_owner) return;
    // Leaving by an exception means the files may be half-changed: nobody may trust them now.
    if (std::uncaught_exceptions() > m_exceptions) m_owner->m_poisoned = true;
    m_owner->m_mutex.unlock();
}

Result<McpFileLock::Guard> McpFileLock::acquire() {
    m_mutex.lock();
    if (m_poisoned) {
        m_mutex.unlock();
        return poisoned_lock_error();
    }
    return Guard(*this);
}

AppError poisoned_lock_error() { return AppError::message("poisoned lock: another task failed inside"); }

} // namespace quvix::clients
