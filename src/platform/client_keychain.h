#pragma once
// A client's own entry in the system keychain (by service and account), read and replaced
// as the client itself stores it. Only the macOS keychain holds such entries for the clients
// we manage; that implementation is not part of this build. Every platform compiled here
// answers "not supported on this platform"; tests put a fake in place, and a process started
// on a test home with QUVIX_TEST_CLIENT_KEYCHAIN naming a folder inside it keeps its entries
// there, one owner-only file each.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quvix::platform {

class ClientKeychain {
  public:
    virtual ~ClientKeychain() = default;
    // None when the entry does not exist. Blocking.
    virtual Result<std::optional<std::string>> read(std::string_view service, std::string_view account) = 0;
    // Creates or replaces the entry. Blocking.
    virtual Result<void> write(std::string_view service, std::string_view account, std::string_view text) = 0;
};

// This machine's keychain, or the one a test put in its place.
ClientKeychain& client_keychain();

namespace detail {
// The stand-in a test has put in place of the clients' keychain, if any: the guard of
// client_keychain_testing.h sets it.
std::atomic<ClientKeychain*>& client_keychain_override_slot();
} // namespace detail

} // namespace quvix::platform
