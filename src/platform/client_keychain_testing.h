#pragma once
// What tests put in place of the clients' keychain.

#include "platform/client_keychain.h"

namespace quvix::platform::testing {

// Makes `client_keychain()` answer with `keychain` until the guard ends.
class ScopedClientKeychainOverride {
  public:
    explicit ScopedClientKeychainOverride(ClientKeychain& keychain);
    ~ScopedClientKeychainOverride();
    ScopedClientKeychainOverride(const ScopedClientKeychainOverride&) = delete;
    ScopedClientKeychainOverride& operator=(const ScopedClientKeychainOverride&) = delete;

  private:
    ClientKeychain* m_saved;
};

} // namespace quvix::platform::testing
