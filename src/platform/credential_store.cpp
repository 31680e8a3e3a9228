/*
 * Answers which credential store and which fallback folder are in force at the moment of asking. A
 * store placed in the atomic override slot wins over the one of the operating system, and the
 * folder is computed by a function kept behind a mutex.
 */
#include "platform/credential_store.h"

#include <atomic>
#include <mutex>

namespace quvix::platform {

namespace detail {
// The store of the running OS; defined by each platform's implementation.
CredentialStore& os_credential_store();
} // namespace detail

namespace {
std::atomic<CredentialStore*> g_override{nullptr};

struct FolderSource {
    std::mutex mutex;
    std::function<std::filesystem::path()> folder;
};

FolderSource& folder_source() {
    static FolderSource source;
    return source;
}
} // namespace

std::atomic<CredentialStore*>& detail::credential_store_override_slot() { return g_override; }

void set_credential_file_folder(std::function<std::filesystem::path()> folder) {
    auto& source = folder_source();
    std::lock_guard lock(source.mutex);
    source.folder = std::move(folder);
}

std::optional<std::filesystem::path> credential_file_folder() {
    std::function<std::filesystem::path()> folder;
    {
        auto& source = folder_source();
        std::lock_guard lock(source.mutex);
        // The function is copied under the lock and called after it is released, so it may itself
        // call set_credential_file_folder without deadlock.
        folder = source.folder;
    }
    if (!folder) return std::nullopt;
    return folder();
}

CredentialStore& credential_store() {
    if (CredentialStore* s = g_override.load()) return *s;
    return detail::os_credential_store();
}

} // namespace quvix::platform
