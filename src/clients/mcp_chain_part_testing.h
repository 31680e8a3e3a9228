#pragma once
// What tests do to an MCP file lock.

#include "clients/mcp_chain_part.h"

namespace quvix::clients {

struct McpFileLockTestAccess {
    static void poison(McpFileLock& lock) { lock.m_poisoned = true; }
    static void clear_poison(McpFileLock& lock) { lock.m_poisoned = false; }
    // Someone holds the lock right now (asked from another thread, so the holder may ask).
    static bool held(McpFileLock& lock);
};

} // namespace quvix::clients
