#pragma once
// The custom update source and the manager's own proxy: free text from the user, checked
// before it is stored or used. A source must be https on a public DNS name without user
// info; a proxy may be local but never carries credentials.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quvix::services::desktop_app_manager {

struct CustomSource {
    std::string url;
    std::string host;
    std::uint16_t port = 443;
};

enum class CustomSourceError : std::uint8_t {
    NotHttps,
    LocalAddress,
    IpAddress,
    HasCredentials,
    MissingHost,
    Unparsable,
    Empty
};
enum class ProxyUrlError : std::uint8_t { Empty, Unparsable, UnsupportedScheme, MissingHost, HasCredentials };

std::string_view custom_source_error_text(CustomSourceError error);
std::string_view proxy_url_error_text(ProxyUrlError error);

std::expected<CustomSource, CustomSourceError> validate_custom_source(std::string_view text);
std::expected<std::string, ProxyUrlError> validate_manager_proxy_url(std::string_view text);

bool is_non_public_ipv4(const std::array<std::uint8_t, 4>& ip);
bool is_non_public_ipv6(const std::array<std::uint16_t, 8>& ip);
// none: accepted.
std::optional<CustomSourceError> classify_source_domain(std::string_view host);
// Scheme, host and a non-default port only; "<invalid-url>" when it does not parse.
std::string url_for_log(std::string_view url);
// The host and an explicit port other than the default (no credentials, scheme or path);
// "<invalid-url>" when the text names none.
std::string host_for_log(std::string_view url);
// The first 8 characters of a token, for log lines.
std::string token_prefix(std::string_view token);

struct WindowsSourceUrls {
    std::string manifest, checksums, win, win_x64, win_arm64, win_unpacked, mac_arm64, mac_intel;
    bool operator==(const WindowsSourceUrls&) const = default;
};
WindowsSourceUrls source_urls_from_base(std::string_view base);
const std::string& package_url_for_arch(const WindowsSourceUrls& urls, std::optional<std::string_view> arch);

// The proxy every transfer of the manager uses: none (curl follows the system's
// environment), direct (every proxy bypassed) or exactly the given proxy.
struct CurlProxy {
    enum class Kind : std::uint8_t { None, Direct, Url } kind = Kind::None;
    std::string url;
    bool operator==(const CurlProxy&) const = default;
};

// The built-in default mirror (an https origin).
inline constexpr std::string_view kDefaultMirrorBase = "https://codex-mirror.quvixhub.com";

} // namespace quvix::services::desktop_app_manager
