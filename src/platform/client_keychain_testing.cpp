#include "platform/client_keychain_testing.h"

namespace quvix::platform::testing {

ScopedClientKeychainOverride::ScopedClientKeychainOverride(ClientKeychain& keychain)
    : m_saved(detail::client_keychain_override_slot().exchange(&keychain)) {}
ScopedClientKeychainOverride::~ScopedClientKeychainOverride() {
    detail::client_keychain_override_slot().store(m_saved);
}

} // namespace quvix::platform::testing
