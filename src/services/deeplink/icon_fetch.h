#pragma once
// The icon a provider link names by address, downloaded by the back end so the page never
// loads an address anybody could have put into a link. Anyone can craft such a link, so the
// download refuses to be steered at the user's own machine or network: https on port 443
// only, a domain that resolves to public addresses only, the connection pinned to exactly
// the addresses checked, no proxy, redirects followed by hand and checked again, at most
// four requests, 256 KiB, five seconds for everything, and an image type that the declared
// content type and the bytes agree on.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/http_client.h"

namespace quvix::services::deeplink {

inline constexpr std::size_t kIconMaxBodyBytes = 262144;
inline constexpr std::uint32_t kIconMaxSide = 4096;
inline constexpr int kIconMaxRequests = 4;
inline constexpr std::chrono::milliseconds kIconFetchDeadline{5000};

struct IpAddress {
    bool is_v6 = false;
    std::array<std::uint8_t, 4> v4{};
    std::array<std::uint16_t, 8> v6{};

    static IpAddress ipv4(std::array<std::uint8_t, 4> bytes) { return {false, bytes, {}}; }
    static IpAddress ipv6(std::array<std::uint16_t, 8> groups) { return {true, {}, groups}; }
    // Dotted IPv4, or IPv6 in its standard (RFC 5952) text form.
    std::string text() const;
};

bool is_public_ipv4(const std::array<std::uint8_t, 4>& address);
bool is_public_ip(const IpAddress& address);

// The addresses a host resolves to, in the resolver's order, or the resolver's error text.
using IconResolver = std::function<std::expected<std::vector<IpAddress>, std::string>(const std::string& host)>;

// What a fetch depends on outside itself. The defaults are the real ones; tests swap the
// resolver and the address policy to reach a loopback server, and shorten the deadline.
struct IconFetchEnvironment {
    IconResolver resolve;                          // empty: the system resolver (port 443)
    std::function<bool(const IpAddress&)> allowed; // empty: is_public_ip
    std::vector<std::string> connect_to;           // passed to the client (tests only)
    std::chrono::milliseconds deadline = kIconFetchDeadline;
    // Runs the blocking lookup: the command hands it to the runtime's blocking pool, where a
    // lookup the deadline gave up on finishes on its own. Empty: a thread of its own.
    std::function<void(std::function<void()>)> run_blocking;
};

// The system resolver's answer for `host` on port 443; runs getaddrinfo on the calling thread.
std::expected<std::vector<IpAddress>, std::string> resolve_with_system(const std::string& host);

// The transport error's text, without the URL it concerns.
std::string describe_http_error(const network::TransportError& error);

// "data:<type>;base64,<body>" for an accepted image, or the reason it is refused.
std::expected<std::string, std::string> build_icon_data_url(const std::optional<std::string>& content_type,
                                                            std::string_view body);

// The whole download under the environment's deadline: the data URL, or the reason
// ("timed out" when the deadline passed first).
std::expected<std::string, std::string> download_deeplink_icon(std::string_view url,
                                                               const IconFetchEnvironment& env = {});

// The command's body: the data URL, or none after one log line naming the reason.
std::optional<std::string> fetch_deeplink_icon(std::string_view url, const IconFetchEnvironment& env = {});

} // namespace quvix::services::deeplink
