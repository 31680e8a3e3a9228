#include "network/url.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "core/text/ascii.h"
#include "core/text/percent.h"
#include "core/text/unicode.h"
#include "platform/idna.h"

namespace quvix::network {

namespace {

constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainChar = "invalid domain character";
constexpr std::string_view kInvalidIdn = "invalid international domain name";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool is_forbidden_host_char(unsigned char c) {
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_char(unsigned char c) {
    return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// One part of a WHATWG IPv4 address: decimal, 0x-hex or 0-octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int base = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        base = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        base = 8;
    }
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        int d;
        if (base == 16 && is_hex(c))
            d = hex_value(c);
        else if (is_digit(c) && (c - '0') < base)
            d = c - '0';
        else
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        if (value > 0xFFFFFFFFull * 256) return std::nullopt; // far beyond any valid part
    }
    return value;
}

// WHATWG "ends in a number": the last label (ignoring one empty trailing label) is all
// digits, or a 0x-prefixed hex number.
bool ends_in_number(std::string_view host) {
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            labels.push_back(host.substr(start, i - start));
            start = i + 1;
        }
    }
    if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
    std::string_view last = labels.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
        return std::all_of(last.begin() + 2, last.end(), is_hex);
    return false;
}

std::optional<std::array<std::uint8_t, 4>> parse_whatwg_ipv4(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            parts.push_back(host.substr(start, i - start));
            start = i + 1;
        }
    }
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = parse_ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(ipv4 >> 24), static_cast<std::uint8_t>(ipv4 >> 16),
                                       static_cast<std::uint8_t>(ipv4 >> 8), static_cast<std::uint8_t>(ipv4)};
}

std::string serialize_ipv4(const std::array<std::uint8_t, 4>& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
    // Compress the first longest run of two or more zero pieces.
    int best_start = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (a[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        if (j - i > best_len && j - i >= 2) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    static const char* hex = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += (i == 0) ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        char buf[5];
        int n = 0;
        std::uint16_t v = a[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            int d = (v >> shift) & 0xF;
            if (d || started || shift == 0) {
                buf[n++] = hex[d];
                started = true;
            }
        }
        out.append(buf, static_cast<std::size_t>(n));
        if (i != 7) out += ':';
    }
    out += "]";
    return out;
}

struct ParsedHost {
    HostKind kind = HostKind::None;
    std::string text;
    std::array<std::uint8_t, 4> v4{};
    std::array<std::uint16_t, 8> v6{};
};

// An ASCII name none of whose labels starts with "xn--" is its own ASCII form, lower-cased
// (the URL Standard's shortcut); any other goes through IDNA.
bool url_domain_needs_idna(std::string_view domain) {
    if (std::any_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return true;
    for (std::size_t start = 0; start <= domain.size();) {
        const std::size_t dot = std::min(domain.find('.', start), domain.size());
        const std::string_view label = domain.substr(start, dot - start);
        if (label.size() >= 4 && core::text::eq_ignore_ascii_case(label.substr(0, 4), "xn--")) return true;
        start = dot + 1;
    }
    return false;
}

std::expected<ParsedHost, std::string> parse_host(std::string_view input, bool special) {
    ParsedHost h;
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return std::unexpected(std::string(kInvalidIpv6));
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return std::unexpected(std::string(kInvalidIpv6));
        h.kind = HostKind::Ipv6;
        h.v6 = *v6;
        h.text = serialize_ipv6(*v6);
        return h;
    }
    if (!special) {
        for (unsigned char c : input)
            if (is_forbidden_host_char(c)) return std::unexpected(std::string(kInvalidDomainChar));
        h.kind = HostKind::Opaque;
        h.text = std::string(input);
        return h;
    }
    std::string domain = core::text::percent_decode(input);
    if (url_domain_needs_idna(domain)) {
        auto ascii = platform::idna_domain_to_ascii(domain);
        if (!ascii) return std::unexpected(std::string(kInvalidIdn));
        domain = std::move(*ascii);
    }
    domain = ascii_lower(domain);
    if (domain.empty()) return std::unexpected(std::string(kEmptyHost));
    for (unsigned char c : domain)
        if (is_forbidden_domain_char(c)) return std::unexpected(std::string(kInvalidDomainChar));
    if (ends_in_number(domain)) {
        auto v4 = parse_whatwg_ipv4(domain);
        if (!v4) return std::unexpected(std::string(kInvalidIpv4));
        h.kind = HostKind::Ipv4;
        h.v4 = *v4;
        h.text = serialize_ipv4(*v4);
        return h;
    }
    h.kind = HostKind::Domain;
    h.text = std::move(domain);
    return h;
}

bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

} // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

std::optional<std::uint16_t> default_port_for_scheme(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::optional<std::uint16_t> Url::port_or_known_default() const {
    if (port) return port;
    return default_port_for_scheme(scheme);
}

std::optional<std::array<std::uint8_t, 4>> parse_dotted_ipv4(std::string_view text) {
    std::array<std::uint8_t, 4> out{};
    std::size_t part = 0, pos = 0;
    while (part < 4) {
        std::size_t end = pos;
        while (end < text.size() && is_digit(text[end])) ++end;
        if (end == pos || end - pos > 3) return std::nullopt;
        if (end - pos > 1 && text[pos] == '0') return std::nullopt; // no leading zeros
        unsigned value = 0;
        std::from_chars(text.data() + pos, text.data() + end, value);
        if (value > 255) return std::nullopt;
        out[part++] = static_cast<std::uint8_t>(value);
        pos = end;
        if (part < 4) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
    }
    if (pos != text.size()) return std::nullopt;
    return out;
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
    // The WHATWG IPv6 parser: pieces of up to four hex digits, one "::" at most, and an
    // optional trailing dotted IPv4 address.
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    if (p < in.size() && in[p] == ':') {
        if (p + 1 >= in.size() || in[p + 1] != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8) return std::nullopt;
        if (in[p] == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0, length = 0;
        while (length < 4 && p < in.size() && is_hex(in[p])) {
            value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
            ++p;
            ++length;
        }
        if (p < in.size() && in[p] == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            auto v4 = parse_dotted_ipv4(in.substr(p));
            if (!v4) return std::nullopt;
            address[static_cast<std::size_t>(piece++)] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
            address[static_cast<std::size_t>(piece++)] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
            p = in.size();
            break;
        }
        if (length == 0) return std::nullopt;
        if (p < in.size() && in[p] == ':') {
            ++p;
            if (p >= in.size()) return std::nullopt;
        } else if (p < in.size()) {
            return std::nullopt;
        }
        address[static_cast<std::size_t>(piece++)] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[static_cast<std::size_t>(piece)],
                      address[static_cast<std::size_t>(compress + swaps - 1)]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

namespace {

// The address without its leading and trailing C0 controls and spaces, and without tabs and
// newlines anywhere.
std::string strip_url_controls(std::string_view raw) {
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string text;
    text.reserve(raw.size());
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
    return text;
}

// Where the scheme ends: the ':' after a letter and letters, digits, '+', '-' or '.'.
std::optional<std::size_t> scheme_colon(std::string_view text) {
    if (text.empty() || !is_alpha(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ':') return i;
        if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) break;
    }
    return std::nullopt;
}

// Takes the slashes that open an authority off `rest`; false when there is none. A special
// scheme but "file" always has one, after as many slashes (or backslashes) as are written.
bool take_authority_opening(std::string_view& rest, const Url& url) {
    if (!url.is_special()) {
        if (!rest.starts_with("//")) return false;
        rest.remove_prefix(2);
        return true;
    }
    if (url.scheme == "file") {
        if (!rest.starts_with("//") && !rest.starts_with("\\\\")) return false;
        rest.remove_prefix(2);
        return true;
    }
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    return true;
}

// The port as written: digits up to 65535; none when it is the scheme's default.
std::expected<std::optional<std::uint16_t>, std::string> read_port(std::string_view text, const std::string& scheme) {
    if (!std::all_of(text.begin(), text.end(), is_digit)) return std::unexpected(std::string(kInvalidPort));
    std::uint64_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 65535) return std::unexpected(std::string(kInvalidPort));
    }
    auto port = static_cast<std::uint16_t>(value);
    if (default_port_for_scheme(scheme) == port) return std::nullopt;
    return port;
}

// The authority's user name and password, host and port into `url`.
std::expected<void, std::string> read_authority(std::string_view authority, Url& url) {
    const bool special = url.is_special();
    const std::size_t at = authority.rfind('@');
    const bool has_userinfo = at != std::string_view::npos;
    if (has_userinfo) {
        std::string_view userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        std::size_t c = userinfo.find(':');
        url.username = std::string(userinfo.substr(0, c));
        if (c != std::string_view::npos) url.password = std::string(userinfo.substr(c + 1));
    }
    // The port follows the last ':' outside brackets.
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[')
            in_brackets = true;
        else if (authority[i] == ']')
            in_brackets = false;
        else if (authority[i] == ':' && !in_brackets) {
            host_text = authority.substr(0, i);
            port_text = authority.substr(i + 1);
            break;
        }
    }
    if (host_text.empty()) {
        if (special && url.scheme != "file") return std::unexpected(std::string(kEmptyHost));
        // An "@" or ":" promises a host; only a bare "//" may stand for an empty one.
        if (port_text || has_userinfo) return std::unexpected(std::string(kEmptyHost));
    } else {
        auto host = parse_host(host_text, special);
        if (!host) return std::unexpected(host.error());
        url.host_kind = host->kind;
        url.host = std::move(host->text);
        url.ipv4 = host->v4;
        url.ipv6 = host->v6;
    }
    if (port_text && !port_text->empty()) {
        auto port = read_port(*port_text, url.scheme);
        if (!port) return std::unexpected(std::move(port.error()));
        url.port = *port;
    }
    return {};
}

} // namespace

std::expected<Url, std::string> parse_url(std::string_view raw) {
    const std::string text = strip_url_controls(raw);
    const auto colon = scheme_colon(text);
    if (!colon) return std::unexpected(std::string(kRelativeWithoutBase));
    Url url;
    url.scheme = ascii_lower(std::string_view(text).substr(0, *colon));
    std::string_view rest = std::string_view(text).substr(*colon + 1);
    const bool special = url.is_special();

    if (take_authority_opening(rest, url)) {
        std::size_t end = 0;
        while (end < rest.size()) {
            char c = rest[end];
            if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) break;
            ++end;
        }
        if (auto read = read_authority(rest.substr(0, end), url); !read)
            return std::unexpected(std::move(read.error()));
        rest.remove_prefix(end);
    }

    std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    url.path = std::string(rest);
    if (special && url.path.empty()) url.path = "/";
    return url;
}

std::optional<UrlUserinfo> take_url_userinfo(std::string_view raw) {
    // Read the way parse_url reads it: outer controls and spaces, and tabs and newlines
    // anywhere, are not part of the address.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string text;
    text.reserve(raw.size());
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);

    std::size_t colon = std::string::npos;
    if (!text.empty() && is_alpha(text[0])) {
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (text[i] == ':') {
                colon = i;
                break;
            }
            if (!(is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) break;
        }
    }
    if (colon == std::string::npos) return std::nullopt;
    Url scheme_only;
    scheme_only.scheme = ascii_lower(std::string_view(text).substr(0, colon));
    const bool special = scheme_only.is_special();
    std::size_t start = colon + 1;
    if (special && scheme_only.scheme != "file") {
        while (start < text.size() && (text[start] == '/' || text[start] == '\\')) ++start;
    } else if (text.compare(start, 2, "//") == 0) {
        start += 2;
    } else {
        return std::nullopt;
    }
    std::size_t end = start;
    while (end < text.size()) {
        char c = text[end];
        if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) break;
        ++end;
    }
    const std::size_t at = std::string_view(text).substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return std::nullopt;

    const std::string_view userinfo = std::string_view(text).substr(start, at);
    const std::size_t split = userinfo.find(':');
    auto decoded = [](std::string_view part) {
        std::string plain = core::text::percent_decode(part);
        return core::text::is_valid_utf8(plain) ? plain : std::string(part);
    };
    UrlUserinfo out;
    out.username = decoded(userinfo.substr(0, split));
    if (split != std::string_view::npos) out.password = decoded(userinfo.substr(split + 1));
    out.url = text.substr(0, start) + text.substr(start + at + 1);
    return out;
}

std::string url_percent_encoded(std::string_view text, std::string_view set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E || set.find(c) != std::string_view::npos) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

std::string normalised_url_path(std::string_view path, bool special) {
    constexpr std::string_view kPathSet = " \"#<>?`{}";
    const std::string_view separators = special ? "/\\" : "/";
    if (!path.empty() && separators.find(path.front()) != std::string_view::npos) path.remove_prefix(1);
    std::vector<std::string> segments;
    while (true) {
        const auto end = path.find_first_of(separators);
        const std::string segment(path.substr(0, end));
        const bool last = end == std::string_view::npos;
        const std::string lower = core::text::ascii_lower(segment);
        if (lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e") {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (lower == "." || lower == "%2e") {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(url_percent_encoded(segment, kPathSet));
        }
        if (last) break;
        path.remove_prefix(end + 1);
    }
    std::string out;
    for (const auto& segment : segments) out += "/" + segment;
    return out.empty() ? "/" : out;
}

} // namespace quvix::network
