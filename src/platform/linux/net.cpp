/*
 * Lets a listening socket reuse its local address, and turns a host and port into raw IPv4 and
 * IPv6 addresses through the system resolver.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

namespace quvix::platform {

// Takes effect only if called before bind; the port can then be bound again while old connections
// linger in TIME_WAIT.
void apply_local_listener_options(std::intptr_t socket) {
    int yes = 1;
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Keeps the resolver's order; the port is used for the lookup but not copied into the results.
std::expected<std::vector<ResolvedAddress>, std::string> resolve_stream_host(const std::string& host,
                                                                             const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo would repeat each address per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
        return std::unexpected(std::string(::gai_strerror(rc)));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);
    std::vector<ResolvedAddress> out;
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        ResolvedAddress address;
        if (ai->ai_family == AF_INET) {
            std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
        } else if (ai->ai_family == AF_INET6) {
            address.is_v6 = true;
            std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr, 16);
        } else {
            continue;
        }
        out.push_back(address);
    }
    return out;
}

} // namespace quvix::platform
