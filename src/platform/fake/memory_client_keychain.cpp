/*
 * Keeps keychain entries in a map behind one mutex. Read and write obey the failure set by
 * fail_with, whereas put and entry bypass it, so a test can arrange and inspect entries even while
 * the client's calls fail.
 */
#include "platform/fake/memory_client_keychain.h"

namespace quvix::platform {

Result<std::optional<std::string>> MemoryClientKeychain::read(std::string_view service, std::string_view account) {
    std::lock_guard lock(m_mutex);
    if (m_failure) return *m_failure;
    auto it = m_entries.find({std::string(service), std::string(account)});
    if (it == m_entries.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
}

Result<void> MemoryClientKeychain::write(std::string_view service, std::string_view account, std::string_view text) {
    std::function<void(MemoryClientKeychain&)> hook;
    {
        std::lock_guard lock(m_mutex);
        // A failing write leaves the entry, the count and the hook untouched.
        if (m_failure) return *m_failure;
        m_entries[{std::string(service), std::string(account)}] = std::string(text);
        ++m_writes;
        hook = m_after_write;
    }
    // Called with the mutex released, because the hook gets this object and its methods lock
    // again. A hook should change entries through put: calling write would run the hook once more.
    if (hook) hook(*this);
    return {};
}

void MemoryClientKeychain::put(std::string_view service, std::string_view account, std::string text) {
    std::lock_guard lock(m_mutex);
    // Neither counted in m_writes nor followed by the hook, so writes() reflects calls to write
    // alone.
    m_entries[{std::string(service), std::string(account)}] = std::move(text);
}

std::optional<std::string> MemoryClientKeychain::entry(std::string_view service, std::string_view account) const {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find({std::string(service), std::string(account)});
    if (it == m_entries.end()) return std::nullopt;
    return it->second;
}

std::size_t MemoryClientKeychain::writes() const {
    std::lock_guard lock(m_mutex);
    return m_writes;
}

void MemoryClientKeychain::fail_with(std::optional<AppError> error) {
    std::lock_guard lock(m_mutex);
    m_failure = std::move(error);
}

void MemoryClientKeychain::after_write(std::function<void(MemoryClientKeychain&)> hook) {
    std::lock_guard lock(m_mutex);
    m_after_write = std::move(hook);
}

} // namespace quvix::platform
