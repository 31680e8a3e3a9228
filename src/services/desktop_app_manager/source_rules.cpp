#include "services/desktop_app_manager/source_rules.h"

#include "core/text/unicode.h"
#include "network/url.h"

namespace quvix::services::desktop_app_manager {
namespace {

// Control characters, any white space, or a backslash anywhere after trimming.
bool breaks_character_rule(std::string_view text) {
    for (char32_t c : core::text::decode_utf8(text)) {
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'\\') return true;
        if (c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
            c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000)
            return true;
    }
    return false;
}

std::string_view trim_unicode(std::string_view text) { return core::text::trim_white_space(text); }

std::string written_form(const network::Url& url) {
    std::string out = url.scheme + "://";
    if (!url.username.empty() || !url.password.empty()) {
        out += url.username;
        if (!url.password.empty()) out += ":" + url.password;
        out += "@";
    }
    out += url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
    // The path as a browser writes it, "." and ".." steps resolved: a pasted
    // "https://host/a/../b" is stored, and its release files fetched, as "https://host/b".
    if (url.is_special() || !url.path.empty()) out += network::normalised_url_path(url.path, url.is_special());
    if (url.query) out += "?" + *url.query;
    if (url.fragment) out += "#" + *url.fragment;
    return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

std::string_view custom_source_error_text(CustomSourceError error) {
    switch (error) {
    case CustomSourceError::NotHttps:
        return "自定义源必须是 https:// 链接";
    case CustomSourceError::LocalAddress:
        return "自定义源不能使用本机 / 内网地址";
    case CustomSourceError::IpAddress:
        return "自定义源不能直接使用 IP 地址，请用域名";
    case CustomSourceError::HasCredentials:
        return "自定义源不能包含用户名/密码";
    case CustomSourceError::MissingHost:
        return "自定义源缺少有效主机名";
    case CustomSourceError::Unparsable:
        return "无法解析该 URL";
    case CustomSourceError::Empty:
        return "自定义源不能为空";
    }
    return "";
}

std::string_view proxy_url_error_text(ProxyUrlError error) {
    switch (error) {
    case ProxyUrlError::Empty:
        return "代理不能为空";
    case ProxyUrlError::Unparsable:
        return "代理地址无法解析";
    case ProxyUrlError::UnsupportedScheme:
        return "代理协议必须是 http、https、socks5 或 socks5h";
    case ProxyUrlError::MissingHost:
        return "代理地址缺少有效主机名";
    case ProxyUrlError::HasCredentials:
        return "代理地址不能包含用户名/密码";
    }
    return "";
}

bool is_non_public_ipv4(const std::array<std::uint8_t, 4>& ip) {
    const auto a = ip[0], b = ip[1], c = ip[2];
    if (a == 0 || a == 10 || a == 127 || a >= 224) return true;
    if (a == 100 && (b & 0xC0) == 64) return true;
    if (a == 169 && b == 254) return true;
    if (a == 172 && (b & 0xF0) == 16) return true;
    if (a == 192 && b == 0 && (c == 0 || c == 2)) return true;
    if (a == 192 && b == 88 && c == 99) return true;
    if (a == 192 && b == 168) return true;
    if (a == 198 && (b == 18 || b == 19)) return true;
    if (a == 198 && b == 51 && c == 100) return true;
    if (a == 203 && b == 0 && c == 113) return true;
    return false;
}

bool is_non_public_ipv6(const std::array<std::uint16_t, 8>& ip) {
    bool mapped = ip[0] == 0 && ip[1] == 0 && ip[2] == 0 && ip[3] == 0 && ip[4] == 0 && ip[5] == 0xFFFF;
    if (mapped)
        return is_non_public_ipv4({static_cast<std::uint8_t>(ip[6] >> 8), static_cast<std::uint8_t>(ip[6] & 0xFF),
                                   static_cast<std::uint8_t>(ip[7] >> 8), static_cast<std::uint8_t>(ip[7] & 0xFF)});
    if ((ip[0] & 0xE000) != 0x2000) return true; // outside 2000::/3, ::1 and :: included
    if (ip[0] == 0x3FFF && ip[1] < 0x1000) return true;
    if (ip[0] == 0x2001 && (ip[1] == 0x0002 || ip[1] == 0x0DB8 || (ip[1] >= 0x10 && ip[1] <= 0x2F))) return true;
    return false;
}

std::optional<CustomSourceError> classify_source_domain(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty()) return CustomSourceError::MissingHost;
    std::string lower = network::ascii_lower(host);
    if (lower == "localhost" || ends_with(lower, ".localhost") || ends_with(lower, ".local") ||
        ends_with(lower, ".internal") || ends_with(lower, ".home.arpa"))
        return CustomSourceError::LocalAddress;
    return std::nullopt;
}

std::expected<CustomSource, CustomSourceError> validate_custom_source(std::string_view raw) {
    auto text = trim_unicode(raw);
    if (text.empty()) return std::unexpected(CustomSourceError::Empty);
    if (breaks_character_rule(text)) return std::unexpected(CustomSourceError::Unparsable);
    std::string lower = network::ascii_lower(text);
    if (lower.starts_with("https://") && (lower.size() == 8 || lower[8] == '/'))
        return std::unexpected(CustomSourceError::MissingHost);
    auto url = network::parse_url(text);
    if (!url) return std::unexpected(CustomSourceError::Unparsable);
    if (url->scheme != "https") return std::unexpected(CustomSourceError::NotHttps);
    if (!url->username.empty() || !url->password.empty()) return std::unexpected(CustomSourceError::HasCredentials);
    switch (url->host_kind) {
    case network::HostKind::None:
        return std::unexpected(CustomSourceError::MissingHost);
    case network::HostKind::Ipv4:
        return std::unexpected(is_non_public_ipv4(url->ipv4) ? CustomSourceError::LocalAddress
                                                             : CustomSourceError::IpAddress);
    case network::HostKind::Ipv6:
        return std::unexpected(is_non_public_ipv6(url->ipv6) ? CustomSourceError::LocalAddress
                                                             : CustomSourceError::IpAddress);
    default:
        if (auto rejected = classify_source_domain(url->host)) return std::unexpected(*rejected);
    }
    if (url->port == 443) url->port.reset();
    if (url->host.empty()) return std::unexpected(CustomSourceError::MissingHost);
    return CustomSource{written_form(*url), url->host, url->port.value_or(443)};
}

std::expected<std::string, ProxyUrlError> validate_manager_proxy_url(std::string_view raw) {
    auto text = trim_unicode(raw);
    if (text.empty()) return std::unexpected(ProxyUrlError::Empty);
    if (breaks_character_rule(text)) return std::unexpected(ProxyUrlError::Unparsable);
    auto url = network::parse_url(text);
    if (!url) return std::unexpected(ProxyUrlError::Unparsable);
    if (url->scheme != "http" && url->scheme != "https" && url->scheme != "socks5" && url->scheme != "socks5h")
        return std::unexpected(ProxyUrlError::UnsupportedScheme);
    if (!url->username.empty() || !url->password.empty()) return std::unexpected(ProxyUrlError::HasCredentials);
    if (!url->has_host() || url->host.empty()) return std::unexpected(ProxyUrlError::MissingHost);
    return written_form(*url);
}

std::string host_for_log(std::string_view raw) {
    auto url = network::parse_url(trim_unicode(raw));
    if (!url || !url->has_host() || url->host.empty()) return "<invalid-url>";
    // The port stays: a refused mirror on 8443 is told apart from the one on the default port.
    if (url->port) return url->host + ":" + std::to_string(*url->port);
    return url->host;
}

std::string url_for_log(std::string_view raw) {
    auto url = network::parse_url(trim_unicode(raw));
    if (!url || !url->has_host() || url->host.empty()) return "<invalid-url>";
    std::string out = url->scheme + "://" + url->host;
    if (url->port) out += ":" + std::to_string(*url->port);
    return out;
}

std::string token_prefix(std::string_view token) {
    if (token.size() <= 8) return std::string(token);
    // Byte 8 inside a character: the whole token (tokens are ASCII, so this never happens).
    if ((static_cast<unsigned char>(token[8]) & 0xC0) == 0x80) return std::string(token);
    return std::string(token.substr(0, 8));
}

WindowsSourceUrls source_urls_from_base(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string b(base);
    return {b + "/latest/manifest",  b + "/latest/checksums",    b + "/latest/win",       b + "/latest/win-x64",
            b + "/latest/win-arm64", b + "/latest/win-unpacked", b + "/latest/mac-arm64", b + "/latest/mac-intel"};
}

const std::string& package_url_for_arch(const WindowsSourceUrls& urls, std::optional<std::string_view> arch) {
    if (!arch) return urls.win;
    auto name = network::ascii_lower(trim_unicode(*arch));
    if (name == "x64" || name == "amd64" || name == "x86_64") return urls.win_x64;
    if (name == "arm64" || name == "aarch64") return urls.win_arm64;
    return urls.win;
}

} // namespace quvix::services::desktop_app_manager
