/*
 * Swaps the override slot for the guard's lifetime; nested guards must end in reverse order, each
 * restoring the store it displaced.
 */
#include "platform/credential_store_testing.h"

namespace quvix::platform::testing {

ScopedCredentialStoreOverride::ScopedCredentialStoreOverride(CredentialStore& store)
    : m_saved(detail::credential_store_override_slot().exchange(&store)) {}
ScopedCredentialStoreOverride::~ScopedCredentialStoreOverride() {
    detail::credential_store_override_slot().store(m_saved);
}

} // namespace quvix::platform::testing
