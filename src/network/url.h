#pragma once
// A URL reader that follows the WHATWG URL Standard closely enough for what the network
// code asks of a URL: the lower-cased scheme, user info, the host (domain, IPv4, IPv6 or
// the opaque host of a non-special scheme), the explicit port and the rest as written.
// Proxy validation, masking and the loopback tests all read URLs through it, so they
// agree on what a URL's host is.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/ascii.h"

namespace quvix::network {

enum class HostKind : std::uint8_t { None, Domain, Ipv4, Ipv6, Opaque };

struct Url {
    std::string scheme; // lower case, without ':'
    std::string username;
    std::string password;
    HostKind host_kind = HostKind::None;
    std::string host;                    // serialised: domain lower-cased, IPv4 dotted, IPv6 in brackets
    std::array<std::uint8_t, 4> ipv4{};  // host_kind == Ipv4
    std::array<std::uint16_t, 8> ipv6{}; // host_kind == Ipv6
    std::optional<std::uint16_t> port;   // only when explicit and not the scheme's default
    std::string path;                    // as written (after the authority)
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    bool has_host() const { return host_kind != HostKind::None; }
    // The explicit port, else the default port of a special scheme.
    std::optional<std::uint16_t> port_or_known_default() const;
};

// Parses an absolute URL. The error is the parser's message ("relative URL without a base",
// "invalid port number", "empty host" ...).
std::expected<Url, std::string> parse_url(std::string_view text);

// A user name and password written into an address before its host ("https://me:pw@host/"),
// taken out of the text. `url` is the text without them (and without the '@'), otherwise as
// written; `username` and `password` are percent-decoded (kept as written when decoding does
// not give UTF-8). Nothing when the address holds no '@' before its host.
struct UrlUserinfo {
    std::string url;
    std::string username;
    std::string password;
};
std::optional<UrlUserinfo> take_url_userinfo(std::string_view text);

// `text` with every control byte, space, byte past ASCII and character of `set` written as
// "%XX", the way a URL's serialisation escapes one of its parts.
std::string url_percent_encoded(std::string_view text, std::string_view set);

// A URL's path as a browser writes it: "." and ".." segments (also percent-encoded) resolved,
// the characters a path cannot hold escaped; a special scheme's path ("http", "https" ...)
// reads backslashes as slashes too. An empty path gives "/".
std::string normalised_url_path(std::string_view path, bool special);

// Default port of a special scheme (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<std::uint16_t> default_port_for_scheme(std::string_view scheme);

// A strict dotted-decimal IPv4 address ("127.0.0.1"), as most socket libraries read one.
std::optional<std::array<std::uint8_t, 4>> parse_dotted_ipv4(std::string_view text);
// An IPv6 address without brackets ("::1", "::ffff:127.0.0.1").
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view text);

// The ASCII helpers of core/text, under the names the network code uses.
using core::text::ascii_lower;
inline std::string_view trim_ascii_ws(std::string_view text) { return core::text::trim_ascii(text); }

} // namespace quvix::network
