#pragma once
// Sockets and names on this machine's network stack.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace quvix::platform {

// Socket options for a local listener, applied before bind. POSIX: SO_REUSEADDR only, so a
// restart can bind while old connections linger in TIME_WAIT, but never SO_REUSEPORT,
// which would let two processes share (and steal calls from) one port. Windows:
// SO_EXCLUSIVEADDRUSE, so no other socket can bind the same port.
void apply_local_listener_options(std::intptr_t socket);

// One address a name resolved to: the first 4 bytes for IPv4, all 16 for IPv6, in network order.
struct ResolvedAddress {
    bool is_v6 = false;
    std::array<std::uint8_t, 16> bytes{};
};

// The addresses the system resolver gives `host` for a stream connection to `port`, in its
// order; a failure is the resolver's own text.
std::expected<std::vector<ResolvedAddress>, std::string> resolve_stream_host(const std::string& host,
                                                                             const std::string& port);

} // namespace quvix::platform
