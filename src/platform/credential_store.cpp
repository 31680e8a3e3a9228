#include "platform/credential_store.h"

#include <atomic>

namespace quvix::platform {

namespace detail {
// The store of the running OS; defined by each platform's implementation.
CredentialStore& os_credential_store();
} // namespace detail

namespace {
std::atomic<CredentialStore*> g_override{nullptr};
} // namespace

CredentialStore& credential_store() {
    if (CredentialStore* s = g_override.load()) return *s;
    return detail::os_credential_store();
}

namespace testing {
ScopedCredentialStoreOverride::ScopedCredentialStoreOverride(CredentialStore& store)
    : m_saved(g_override.exchange(&store)) {}
ScopedCredentialStoreOverride::~ScopedCredentialStoreOverride() { g_override.store(m_saved); }
} // namespace testing

} // namespace quvix::platform
