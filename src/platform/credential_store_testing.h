#pragma once
// What tests put in place of the credential store.

#include "platform/credential_store.h"

namespace quvix::platform::testing {

// Makes `credential_store()` answer with `store` until the guard ends.
class ScopedCredentialStoreOverride {
  public:
    explicit ScopedCredentialStoreOverride(CredentialStore& store);
    ~ScopedCredentialStoreOverride();
    ScopedCredentialStoreOverride(const ScopedCredentialStoreOverride&) = delete;
    ScopedCredentialStoreOverride& operator=(const ScopedCredentialStoreOverride&) = delete;

  private:
    CredentialStore* m_saved;
};

} // namespace quvix::platform::testing
