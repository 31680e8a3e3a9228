#pragma once
// Client configuration locks: one lock per client app, taken by code that reads, checks and
// rewrites that client's files, so that two commands (or a command and a background task)
// never interleave their writes to the same client. Locks of different clients are
// independent.
//
// Invariants:
//  1. For the life of a registry there is at most one lock per key, and a key always maps to
//     the same lock; entries are created on first use and never removed.
//  2. The registry's own lock is never held while waiting for a client's lock, so a long
//     holder of one client's lock delays neither other clients nor new entries.
//  3. A guard keeps its own reference to the lock, valid whatever happens to the registry.
//
// Lock order: one client lock at a time. The lock is not re-entrant: asking again for a key
// one already holds waits forever. Code that touches several clients takes, uses and releases
// one client's lock after another.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/sync/first_come_mutex.h"

namespace quvix::live::mode {

// Guards no memory, only the client's files. Handed out in the order it was asked for: a writer
// that waits (a blocking switch behind a sign-in, say) is served before anyone who asks after
// it, so a caller that releases and asks again at once lets the waiter go first.
struct ClientConfigLock {
    core::sync::FirstComeMutex mutex;
};

// Holding the guard holds the lock; dropping it (also while an error or an exception unwinds)
// releases it.
class ClientConfigGuard {
  public:
    ClientConfigGuard() = default;
    // Waits until `lock` is free.
    explicit ClientConfigGuard(std::shared_ptr<ClientConfigLock> lock)
        : m_lock(std::move(lock)), m_held(m_lock->mutex) {}
    ClientConfigGuard(ClientConfigGuard&&) noexcept = default;
    // Unlocks the held lock before dropping the reference that keeps it alive.
    ClientConfigGuard& operator=(ClientConfigGuard&& other) noexcept {
        m_held = std::move(other.m_held);
        m_lock = std::move(other.m_lock);
        return *this;
    }
    bool owns_lock() const { return m_held.owns_lock(); }
    const ClientConfigLock* lock() const { return m_lock.get(); }

  private:
    std::shared_ptr<ClientConfigLock> m_lock;            // shared with the registry and the other holders
    std::unique_lock<core::sync::FirstComeMutex> m_held; // declared last: released before the reference
};

// The registry, keyed by the client's canonical name ("claude", "codex", "kimi" ...).
class ClientConfigLocks {
  public:
    // The key's lock, created on first use.
    std::shared_ptr<ClientConfigLock> lock_for(std::string_view key);

  private:
    core::sync::FirstComeMutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<ClientConfigLock>> m_locks;
};

// Waits for the key's lock in `locks` and never fails. Blocks the calling thread: commands and
// background tasks run on threads of their own, never on an event loop that this would stall.
ClientConfigGuard lock_client_config_blocking(ClientConfigLocks& locks, std::string_view key);

// The registry of the application's managed state, which the services that are handed no
// state (Pi and Oh My Pi files, the Codex writer) use as well.
std::shared_ptr<ClientConfigLocks> shared_client_config_locks();

} // namespace quvix::live::mode
