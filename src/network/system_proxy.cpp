/*
 * Finds the proxy settings of the system and decides which proxy, if any, a target URL uses. The
 * environment variables come first, and the per-user Internet Settings in the registry are read
 * only when those yield nothing. Both sources are reduced to the same SystemProxyConfig: a proxy
 * for http, one for https, one for everything else, and a bypass list. proxy_for consults the
 * bypass list before it picks a proxy.
 */
#include "network/system_proxy.h"

#include <cstdlib>

#include "platform/registry.h"

namespace quvix::network {

namespace {

std::optional<std::string> process_env(std::string_view name) {
    // The copy supplies the terminating NUL that getenv needs and a string_view does not promise.
    // The result is copied as well, because later changes to the environment may invalidate the
    // pointer.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

// A proxy value without a scheme speaks HTTP.
std::optional<std::string> normalise_proxy_value(std::optional<std::string> value) {
    if (!value) return std::nullopt;
    std::string_view t = trim_ascii_ws(*value);
    if (t.empty()) return std::nullopt;
    if (t.find("://") == std::string_view::npos) return "http://" + std::string(t);
    return std::string(t);
}

std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // Runs one step past the end so that the last piece is pushed too. Empty pieces are kept:
    // "a,,b" gives three, and empty text gives one. The views point into `text`, which must
    // outlive them.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == sep) {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// Matches the whole text, with '*' standing for any run of characters, even an empty one. `star`
// is the last '*' seen and `mark` the place in the text where its run currently ends.
bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last '*' takes in one more character and matching resumes after
            // it. With "*.lan" against "a.b.lan", the attempt at the first dot fails on 'b', and
            // the run grows to "a.b" before ".lan" fits.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// "10.0.0.0/8" against an IPv4 host.
bool cidr_match(std::string_view pattern, const Url& target) {
    auto slash = pattern.find('/');
    if (slash == std::string_view::npos || target.host_kind != HostKind::Ipv4) return false;
    auto net = parse_dotted_ipv4(pattern.substr(0, slash));
    if (!net) return false;
    int bits = 0;
    for (char c : pattern.substr(slash + 1)) {
        if (c < '0' || c > '9') return false;
        bits = bits * 10 + (c - '0');
        // Checking after each digit also keeps a long run of digits from overflowing `bits`.
        if (bits > 32) return false;
    }
    auto as_u32 = [](const std::array<std::uint8_t, 4>& a) {
        return std::uint32_t(a[0]) << 24 | std::uint32_t(a[1]) << 16 | std::uint32_t(a[2]) << 8 | a[3];
    };
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    return (as_u32(*net) & mask) == (as_u32(target.ipv4) & mask);
}

} // namespace

Result<InternetSettingsProxy> read_internet_settings_proxy() {
    using namespace platform;
    auto key = system_registry().open(RegistryHive::CurrentUser, kInternetSettingsKey, RegistryAccess::Read, false);
    // Failing to open the key is the one error reported here.
    if (!key) return app_error_io(std::string(kInternetSettingsKey), key.error());
    InternetSettingsProxy out;
    // A value that is missing or of another type reads as absent.
    if (auto v = (*key)->get_value("ProxyEnable"); v && v->type == RegistryValueType::Dword && v->data.size() == 4) {
        std::uint32_t n = 0;
        // The number is stored with its lowest byte first, so it is put together from the last
        // byte back: 01 00 00 00 gives 1. The cast prevents sign extension of bytes from 0x80 up.
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v->data[static_cast<std::size_t>(i)]);
        out.proxy_enable = n;
    }
    for (auto [name, field] : {std::pair{"ProxyServer", &InternetSettingsProxy::proxy_server},
                               std::pair{"ProxyOverride", &InternetSettingsProxy::proxy_override}}) {
        if (auto v = (*key)->get_value(name); v && is_string_type(v->type)) out.*field = v->data;
    }
    return out;
}

SystemProxyConfig SystemProxyConfig::from_environment(const EnvLookup& lookup_in) {
    // An empty `lookup_in` means the environment of this process.
    EnvLookup lookup = lookup_in ? lookup_in : EnvLookup(process_env);
    auto first_of = [&](std::string_view lower, std::string_view upper, bool upper_allowed) {
        // The lower-case name wins, but a blank value there does not hide the upper-case one.
        auto v = normalise_proxy_value(lookup(lower));
        if (!v && upper_allowed) v = normalise_proxy_value(lookup(upper));
        return v;
    };
    SystemProxyConfig c;
    // Under CGI, HTTP_PROXY is the request's "Proxy:" header, not a setting: ignore it.
    bool cgi = lookup("REQUEST_METHOD").has_value();
    c.m_http = first_of("http_proxy", "HTTP_PROXY", !cgi);
    c.m_https = first_of("https_proxy", "HTTPS_PROXY", true);
    c.m_all = first_of("all_proxy", "ALL_PROXY", true);
    auto no_proxy = lookup("no_proxy");
    if (!no_proxy || trim_ascii_ws(*no_proxy).empty()) no_proxy = lookup("NO_PROXY");
    if (no_proxy) {
        for (auto part : split(*no_proxy, ',')) {
            std::string entry = ascii_lower(trim_ascii_ws(part));
            if (entry.empty()) continue;
            Bypass b;
            if (entry == "*")
                b.everything = true;
            else {
                // "*.example.com" becomes ".example.com", which bypassed() treats as a domain
                // suffix, so example.com itself is bypassed too. In from_internet_settings the '*'
                // stays, and the same entry matches only names below example.com.
                if (entry.starts_with("*.")) entry.erase(0, 1);
                b.pattern = entry;
            }
            c.m_bypass.push_back(std::move(b));
        }
    }
    return c;
}

SystemProxyConfig SystemProxyConfig::from_internet_settings(const InternetSettingsProxy& s) {
    SystemProxyConfig c;
    // With the proxy switched off or no server given, the bypass list is not read either, as there
    // would be nothing to bypass.
    if (!s.proxy_enable || *s.proxy_enable == 0 || !s.proxy_server) return c;
    std::string_view server = trim_ascii_ws(*s.proxy_server);
    if (server.empty()) return c;
    // A value without '=' is one proxy for every scheme; otherwise it is a list such as
    // "http=a:80;https=b:81".
    if (server.find('=') == std::string_view::npos) {
        c.m_all = normalise_proxy_value(std::string(server));
    } else {
        for (auto part : split(server, ';')) {
            auto eq = part.find('=');
            if (eq == std::string_view::npos) continue;
            std::string name = ascii_lower(trim_ascii_ws(part.substr(0, eq)));
            std::string value(trim_ascii_ws(part.substr(eq + 1)));
            if (value.empty()) continue;
            if (name == "http")
                c.m_http = normalise_proxy_value(value);
            else if (name == "https")
                c.m_https = normalise_proxy_value(value);
            else if (name == "socks" && !c.m_all)
                c.m_all = value.find("://") == std::string::npos ? "socks5://" + value : value;
        }
    }
    if (s.proxy_override) {
        for (auto part : split(*s.proxy_override, ';')) {
            std::string entry = ascii_lower(trim_ascii_ws(part));
            if (entry.empty()) continue;
            Bypass b;
            if (entry == "<local>")
                b.local_names = true;
            else if (entry == "*")
                b.everything = true;
            else
                b.pattern = entry;
            c.m_bypass.push_back(std::move(b));
        }
    }
    return c;
}

// The two sources are not merged: once the environment provides something, the registry is not
// consulted. A registry key that cannot be opened is not reported; the empty environment result is
// returned instead.
SystemProxyConfig SystemProxyConfig::detect() {
    auto env = from_environment();
    if (!env.empty()) return env;
    if (auto settings = read_internet_settings_proxy()) return from_internet_settings(*settings);
    return env;
}

bool SystemProxyConfig::bypassed(const Url& target) const {
    // Patterns are held in lower case and compared exactly, so the host is expected in lower case
    // too. An IPv6 host loses its brackets, and trailing dots are dropped, to match the way
    // entries are written.
    std::string host = target.host;
    if (target.host_kind == HostKind::Ipv6 && host.size() >= 2) host = host.substr(1, host.size() - 2);
    while (!host.empty() && host.back() == '.') host.pop_back();
    for (const auto& b : m_bypass) {
        if (b.everything) return true;
        if (b.local_names) {
            if (target.host_kind == HostKind::Domain && host.find('.') == std::string::npos) return true;
            continue;
        }
        std::string_view pattern = b.pattern;
        // An entry with a slash is tried only as an address range, and one with '*' only as a
        // glob; neither falls through to the suffix test.
        if (pattern.find('/') != std::string_view::npos) {
            if (cidr_match(pattern, target)) return true;
            continue;
        }
        if (pattern.find('*') != std::string_view::npos) {
            if (glob_match(pattern, host)) return true;
            continue;
        }
        if (!pattern.empty() && pattern.front() == '.') pattern.remove_prefix(1);
        if (host == pattern) return true;
        // The character before the suffix must be a dot: "example.com" covers "a.example.com" but
        // not "badexample.com". The size test keeps the index from wrapping around.
        if (host.size() > pattern.size() && host.ends_with(pattern) && host[host.size() - pattern.size() - 1] == '.')
            return true;
    }
    return false;
}

// None means a direct connection. http and https targets without a proxy of their own fall back to
// m_all, which also serves all other schemes.
std::optional<std::string> SystemProxyConfig::proxy_for(const Url& target) const {
    if (bypassed(target)) return std::nullopt;
    if (target.scheme == "http" && m_http) return m_http;
    if (target.scheme == "https" && m_https) return m_https;
    return m_all;
}

} // namespace quvix::network
