/*
 * Keeps secrets in a map keyed by the service and account pair, with each method holding the mutex
 * for its whole run. Two independent failures can be set: one for get, set and remove, the other
 * for open, so a test can let an entry open and still fail its reading, or the reverse.
 */
#include "platform/fake/memory_credential_store.h"

namespace quvix::platform {

Result<std::optional<std::string>> MemoryCredentialStore::get(std::string_view service, std::string_view account) {
    std::lock_guard lock(m_mutex);
    if (m_failure) return *m_failure;
    auto it = m_secrets.find({std::string(service), std::string(account)});
    // A missing secret is a success holding an empty optional, distinct from a stored empty
    // string.
    if (it == m_secrets.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

Result<void> MemoryCredentialStore::set(std::string_view service, std::string_view account, std::string_view secret) {
    std::lock_guard lock(m_mutex);
    if (m_failure) return *m_failure;
    m_secrets[{std::string(service), std::string(account)}] = std::string(secret);
    return ok();
}

Result<void> MemoryCredentialStore::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(m_mutex);
    if (m_failure) return *m_failure;
    // Erasing a pair that is absent does nothing, which gives remove its success on missing
    // secrets.
    m_secrets.erase({std::string(service), std::string(account)});
    return ok();
}

Result<void> MemoryCredentialStore::open(std::string_view, std::string_view) {
    std::lock_guard lock(m_mutex);
    if (m_open_failure) return *m_open_failure;
    return ok();
}

void MemoryCredentialStore::fail_open_with(std::optional<AppError> error) {
    std::lock_guard lock(m_mutex);
    m_open_failure = std::move(error);
}

void MemoryCredentialStore::fail_with(std::optional<AppError> error) {
    std::lock_guard lock(m_mutex);
    m_failure = std::move(error);
}

std::size_t MemoryCredentialStore::size() const {
    std::lock_guard lock(m_mutex);
    return m_secrets.size();
}

} // namespace quvix::platform
