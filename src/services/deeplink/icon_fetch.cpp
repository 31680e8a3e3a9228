/*
 * Fetches an icon by its address and returns it as a data URL, or a reason in words why it was
 * refused. fetch_deeplink_icon calls download_deeplink_icon, which fixes one absolute deadline and
 * hands over to download_icon_within. That loop treats each hop alike: check the URL, look up the
 * host, judge its addresses, send one request bound to those addresses, then follow a redirect by
 * going round again. A 2xx reply goes to build_icon_data_url, which compares the declared type
 * with the bytes and reads the image size from the file header. Failures travel as error text
 * until fetch_deeplink_icon logs them.
 */
#include "services/deeplink/icon_fetch.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/base64.h"
#include "core/text/unicode.h"
#include "network/redact.h"
#include "network/url.h"
#include "platform/net.h"
#include "services/deeplink/link_parser.h"

namespace quvix::services::deeplink {
namespace {

using Clock = std::chrono::steady_clock;

struct IconKindInfo {
    std::string_view mime;
};
enum class IconKind : std::uint8_t { Png, Jpeg, Webp, Svg };
// Indexed by the value of IconKind, so the entries must stay in the order of its enumerators;
// icon_mime does no range check.
constexpr IconKindInfo kIconKinds[] = {{"image/png"}, {"image/jpeg"}, {"image/webp"}, {"image/svg+xml"}};
std::string_view icon_mime(IconKind kind) { return kIconKinds[static_cast<std::size_t>(kind)].mime; }

// Parameters after ';' are cut off and case is ignored, so "Image/PNG; charset=x" counts as PNG.
// Without a ';' find returns npos and substr keeps the whole header. "image/jpg" is accepted as
// another spelling of JPEG.
std::optional<IconKind> icon_kind_of_content_type(std::string_view header) {
    std::string_view media = header.substr(0, header.find(';'));
    const std::string lower = network::ascii_lower(network::trim_ascii_ws(media));
    if (lower == "image/png") return IconKind::Png;
    if (lower == "image/jpeg" || lower == "image/jpg") return IconKind::Jpeg;
    if (lower == "image/webp") return IconKind::Webp;
    if (lower == "image/svg+xml") return IconKind::Svg;
    return std::nullopt;
}

// char may be signed, so a byte such as 0xFF has to pass through uint8_t before it is widened or
// shifted. None of these readers checks bounds: the caller must have compared the size first.
std::uint8_t icon_byte(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }
// Big-endian: the bytes 01 00 read as 256 here and as 1 in icon_le16.
std::uint32_t icon_be16(std::string_view b, std::size_t i) { return (icon_byte(b, i) << 8) | icon_byte(b, i + 1); }
std::uint32_t icon_be32(std::string_view b, std::size_t i) { return (icon_be16(b, i) << 16) | icon_be16(b, i + 2); }
std::uint32_t icon_le16(std::string_view b, std::size_t i) { return icon_byte(b, i) | (icon_byte(b, i + 1) << 8); }
std::uint32_t icon_le24(std::string_view b, std::size_t i) { return icon_le16(b, i) | (icon_byte(b, i + 2) << 16); }

// Judges by content alone and ignores what the server declared. The binary formats are told by
// their leading bytes; what is left can only pass as SVG text.
std::optional<IconKind> detect_icon_kind(std::string_view body) {
    if (body.size() >= 8 && body.starts_with("\x89PNG\r\n\x1a\n")) return IconKind::Png;
    if (body.size() >= 3 && body.starts_with("\xff\xd8\xff")) return IconKind::Jpeg;
    if (body.size() >= 12 && body.substr(0, 4) == "RIFF" && body.substr(8, 4) == "WEBP") return IconKind::Webp;
    std::string_view rest = body;
    // A UTF-8 byte order mark and leading blanks may stand before the first tag, so they are
    // skipped before the '<' test.
    if (rest.starts_with("\xef\xbb\xbf")) rest.remove_prefix(3);
    while (!rest.empty() &&
           (rest[0] == '\t' || rest[0] == '\n' || rest[0] == '\f' || rest[0] == '\r' || rest[0] == ' '))
        rest.remove_prefix(1);
    if (rest.size() < 4 || rest[0] != '<') return std::nullopt;
    // An XML declaration, doctype or comment may come before the root element, so "<svg" is
    // searched for rather than expected at the start. It has to lie wholly within the first 1024
    // bytes, which also bounds the lowercase copy.
    const std::string head = network::ascii_lower(rest.substr(0, 1024));
    if (head.find("<svg") != std::string::npos) return IconKind::Svg;
    return std::nullopt;
}

struct IconSize {
    std::uint32_t width;
    std::uint32_t height;
};

// After the 8-byte signature and a 4-byte chunk length, the chunk name stands at 12, the width at
// 16 and the height at 20. The height ends at byte 24, hence the minimum size.
std::optional<IconSize> png_icon_size(std::string_view b) {
    if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
    return IconSize{icon_be32(b, 16), icon_be32(b, 20)};
}

// A JPEG has no fixed place for its size, so this walks the segments from behind the two-byte
// start marker until it meets a frame header. Each pass moves pos forward, so the walk ends on
// malformed input too.
std::optional<IconSize> jpeg_icon_size(std::string_view b) {
    if (b.size() < 6) return std::nullopt;
    std::size_t pos = 2;
    while (pos + 4 <= b.size()) {
        if (icon_byte(b, pos) != 0xFF) return std::nullopt;
        const std::uint8_t marker = icon_byte(b, pos + 1);
        // These markers stand alone with no length field; reading one would take the following
        // bytes for a length and lose the position.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        // A marker may be preceded by extra 0xFF fill bytes. Moving one byte on lets the second
        // 0xFF serve as the start of the next marker.
        if (marker == 0xFF) {
            pos += 1;
            continue;
        }
        const std::uint32_t length = icon_be16(b, pos + 2);
        // The length counts its own two bytes, so a smaller value cannot be valid.
        if (length < 2) return std::nullopt;
        // Frame headers occupy C0 to CF except C4, C8 and CC, which are other kinds of segment and
        // hold no dimensions.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (pos + 9 > b.size()) return std::nullopt;
            // The frame header holds a precision byte at pos + 4, then the height at pos + 5 and
            // the width at pos + 7, so the height comes first in the file although IconSize starts
            // with the width.
            return IconSize{icon_be16(b, pos + 7), icon_be16(b, pos + 5)};
        }
        // Skips the two marker bytes and the segment: from pos 2, a length of 16 leads to pos 20.
        pos += 2 + length;
    }
    return std::nullopt;
}

// The first chunk's name starts at byte 12, and its fourth character tells the three layouts
// apart. The blank in "VP8 " is significant.
std::optional<IconSize> webp_icon_size(std::string_view b) {
    if (b.size() < 16 || b.substr(12, 3) != "VP8") return std::nullopt;
    switch (b[15]) {
    case 'X':
        if (b.size() < 30) return std::nullopt;
        // The extended header stores each side less one in three little-endian bytes: FF 01 00 is
        // 511 and means 512 pixels.
        return IconSize{1 + icon_le24(b, 24), 1 + icon_le24(b, 27)};
    case 'L': {
        if (b.size() < 25 || icon_byte(b, 20) != 0x2F) return std::nullopt;
        const std::uint32_t b21 = icon_byte(b, 21), b22 = icon_byte(b, 22), b23 = icon_byte(b, 23),
                            b24 = icon_byte(b, 24);
        // Two 14-bit fields, each holding the side less one, are packed across four bytes. The
        // width takes b21 and the low six bits of b22; the height takes the top two bits of b22,
        // all of b23 and the low four bits of b24. For 256 by 256 the bytes are FF C0 3F 00: the
        // width is 1 + 255 + 0, the height 1 + 3 + 63 * 4 + 0.
        return IconSize{1 + (b21 + (b22 & 0x3F) * 256), 1 + ((b22 >> 6) + b23 * 4 + (b24 & 0x0F) * 1024)};
    }
    case ' ':
        if (b.size() < 30 || b.substr(23, 3) != "\x9d\x01\x2a") return std::nullopt;
        // Only the low 14 bits are the size; the two bits above them are a scaling hint and must
        // be masked off.
        return IconSize{icon_le16(b, 26) & 0x3FFF, icon_le16(b, 28) & 0x3FFF};
    default:
        return std::nullopt;
    }
}

// Tabs and printable ASCII only: anything else in a header is not trusted as text.
bool icon_header_text_ok(std::string_view value) {
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u != '\t' && (u < 32 || u > 126)) return false;
    }
    return true;
}

// True when a ':' follows a letter and then only scheme characters. "icon.png" has no ':' and
// "a/b:c" stops at the slash, so both count as paths.
bool icon_has_scheme(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (char c : text) {
        if (c == ':') return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

// `location` read as a reference relative to `base` (an allowed https URL); the absolute
// URL text, or none when it does not form a URL.
std::optional<std::string> resolve_icon_location(const network::Url& base, std::string_view location) {
    std::string ref;
    for (char c : location)
        if (c != '\t') ref += c; // a URL reader drops tabs anywhere
    std::string_view r = network::trim_ascii_ws(ref);
    // "https:icon.png" names the answering URL's own scheme, which a URL reader takes as a
    // relative reference ("https:/x" an absolute path on the same host), not as a new host.
    // What follows that scheme is never read as a scheme again: "https:a:b" is the path "a:b".
    const bool own_scheme = r.size() >= 6 && network::ascii_lower(r.substr(0, 6)) == "https:";
    if (own_scheme) r.remove_prefix(6);
    // Only the host and path of the base are carried over, never a user name or port.
    const std::string origin = "https://" + base.host;
    std::string absolute;
    // The order of these cases matters: two leading slashes name a new host and must be tested
    // before the single slash that names a path on the same host. Backslashes count as slashes.
    // With the base path "/a/b.png", "c.png" becomes "/a/c.png", "/c.png" replaces the whole path,
    // "?x" keeps "/a/b.png" and swaps the query, and "#f" or nothing keeps both path and query.
    if (!own_scheme && icon_has_scheme(r))
        absolute = std::string(r);
    else if (r.starts_with("//") || r.starts_with("\\\\") || r.starts_with("/\\") || r.starts_with("\\/"))
        absolute = "https:" + std::string(r);
    else if (r.starts_with('/') || r.starts_with('\\'))
        absolute = origin + std::string(r);
    else if (r.starts_with('?'))
        absolute = origin + base.path + std::string(r);
    else if (r.starts_with('#') || r.empty())
        absolute = origin + base.path + (base.query ? "?" + *base.query : "") + std::string(r);
    else
        absolute = origin + base.path.substr(0, base.path.rfind('/') + 1) + std::string(r);
    auto resolved = network::parse_url(absolute);
    if (!resolved) return std::nullopt;
    // The resolved URL's own text ("a/../" gone, blanks escaped) is what the address check
    // measures against its length limit, not the text the pieces were joined into. A URL of
    // another kind is refused there whatever its length.
    if (resolved->scheme == "https" && resolved->host_kind == network::HostKind::Domain && resolved->username.empty() &&
        resolved->password.empty() && !resolved->port)
        return serialize_https_url(*resolved);
    return absolute;
}

using IconOutcome = std::expected<std::string, std::string>;
IconOutcome icon_fail(std::string reason) { return std::unexpected(std::move(reason)); }

// Can be zero or negative once the deadline has passed, so callers test for that before using it
// as a timeout. The cast drops fractions, so less than a millisecond left already counts as none.
std::chrono::milliseconds icon_time_left(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

// The resolver away from the calling thread (on `run_blocking`, else on a thread of its own),
// so that the deadline can leave a lookup that hangs.
std::optional<std::expected<std::vector<IpAddress>, std::string>> resolve_icon_host(const IconFetchEnvironment& env,
                                                                                    const IconResolver& resolve,
                                                                                    const std::string& host,
                                                                                    Clock::time_point deadline) {
    using Answer = std::expected<std::vector<IpAddress>, std::string>;
    // Shared between this call and the lookup, which may still be running after the deadline has
    // made this function return. For the same reason the lambda captures copies and no references.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto lookup = [promise, resolve, host] {
        // An exception leaving a detached thread would end the process, so an exception from the
        // resolver is turned into an ordinary error answer.
        try {
            promise->set_value(resolve(host));
        } catch (const std::exception& e) {
            promise->set_value(std::unexpected(std::string(e.what())));
        }
    };
    if (env.run_blocking)
        env.run_blocking(std::move(lookup));
    else
        std::thread(std::move(lookup)).detach();
    const auto left = icon_time_left(deadline);
    // The outer optional and the inner expected mean different things: none is a missed deadline,
    // an error is a resolver that answered with a failure. Leaving here does not block, because a
    // future taken from a promise does not wait when it is destroyed.
    if (left.count() <= 0 || future.wait_for(left) != std::future_status::ready) return std::nullopt;
    return future.get();
}

std::string icon_resolve_entry(const std::string& host, const std::vector<IpAddress>& addresses) {
    std::string entry = host + ":443:";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i) entry += ',';
        // IPv6 text contains colons, which also separate the fields of the entry, so it is put in
        // brackets.
        entry += addresses[i].is_v6 ? "[" + addresses[i].text() + "]" : addresses[i].text();
    }
    return entry;
}

IconOutcome download_icon_within(std::string_view url, const IconFetchEnvironment& env, Clock::time_point deadline) {
    auto sanitized = sanitize_deeplink_icon_url(url);
    if (!sanitized) return icon_fail("URL is not an allowed https address");
    std::string current = std::move(*sanitized);
    const IconResolver resolve = env.resolve ? env.resolve : IconResolver(resolve_with_system);
    // Counts requests, not redirects: with a limit of 4, attempts 0 to 3 may send, and a redirect
    // in the fourth reply ends in "too many redirects".
    for (int attempt = 0;; ++attempt) {
        if (attempt >= kIconMaxRequests) return icon_fail("too many redirects");
        // Parsed afresh on each pass because current changes with a redirect; the same value later
        // serves as the base for a relative Location.
        auto parsed = network::parse_url(current);
        if (!parsed || parsed->host_kind != network::HostKind::Domain) return icon_fail("host is not a domain");
        const std::string host = parsed->host;

        auto answer = resolve_icon_host(env, resolve, host, deadline);
        if (!answer) return icon_fail("timed out");
        if (!*answer) return icon_fail(fmt::format("DNS lookup failed: {}", answer->error()));
        const std::vector<IpAddress>& addresses = **answer;
        if (addresses.empty()) return icon_fail("DNS returned no addresses");
        // One refused address fails the host as a whole. The list is not filtered, because the
        // connection below may use any address on it.
        for (const auto& address : addresses) {
            const bool ok = env.allowed ? env.allowed(address) : is_public_ip(address);
            if (!ok) return icon_fail(fmt::format("{} resolves to non-public address {}", host, address.text()));
        }

        network::ClientOptions options;
        options.proxy_mode = network::ProxyMode::Direct;
        options.redirects = network::RedirectPolicy::Never;
        options.max_idle_handles = 0;
        options.https_only = true;
        // Hands the client the addresses just judged, so that no second lookup at connect time can
        // yield different ones. The entry belongs to one host, which is why a new client is built
        // for every hop.
        options.resolve_overrides = {icon_resolve_entry(host, addresses)};
        options.connect_to_overrides = env.connect_to;
        auto client = network::HttpClient::build(std::move(options));
        if (!client) return icon_fail(fmt::format("failed to build client: {}", client.error().text()));

        // Measured again because the lookup has used part of the time; the request gets only the
        // remainder.
        const auto left = icon_time_left(deadline);
        if (left.count() <= 0) return icon_fail("timed out");
        network::HttpRequest request;
        request.url = current;
        request.headers = {{"User-Agent", "Tandro/1.0.55"},
                           {"Accept", "image/png,image/jpeg,image/webp,image/svg+xml"}};
        request.timeout = left;
        request.redirects = network::RedirectPolicy::Never;
        request.max_body_bytes = kIconMaxBodyBytes;

        bool head_seen = false;
        // Set by the callbacks when they stop the transfer, so that the reason survives whatever
        // result the client reports for a stopped stream.
        std::optional<std::string> refusal;
        std::string body;
        network::StreamHandler handler;
        handler.on_head = [&](const network::HttpResponse& head) {
            head_seen = true;
            if (head.status < 200 || head.status > 299) return false; // a redirect or an error: no body needed
            if (auto length = head.header("content-length")) {
                std::uint64_t n = 0;
                auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
                // Only a length that is a number from end to end can refuse the reply early. A
                // missing or odd header is let through, since on_data counts the real bytes
                // anyway.
                if (ec == std::errc{} && end == length->data() + length->size() && n > kIconMaxBodyBytes) {
                    refusal = "response is larger than 256 KB";
                    return false;
                }
            }
            return true;
        };
        handler.on_data = [&](std::string_view chunk) {
            // Tested before appending, so body never grows past the limit; exactly
            // kIconMaxBodyBytes still passes.
            if (body.size() + chunk.size() > kIconMaxBodyBytes) {
                refusal = "response is larger than 256 KB";
                return false;
            }
            body.append(chunk);
            return true;
        };
        auto response = client->send_streaming(request, handler);
        if (!response && response.error().kind == network::TransportErrorKind::BodyTooLarge)
            refusal = "response is larger than 256 KB";
        // Must come before the look at response, or a transfer stopped for its size could be
        // reported as a transport error.
        if (refusal) return icon_fail(*refusal);
        if (!response) {
            if (response.error().is_timeout()) return icon_fail("timed out");
            // A reply whose head came is a body that could not be read, not a failed request.
            if (head_seen)
                return icon_fail(fmt::format("failed to read body: {}", describe_http_error(response.error())));
            return icon_fail(fmt::format("request failed: {}", describe_http_error(response.error())));
        }

        if (response->status >= 300 && response->status <= 399) {
            auto location = response->header("location");
            if (!location || !icon_header_text_ok(*location)) return icon_fail("redirect without a Location");
            auto target = resolve_icon_location(*parsed, *location);
            if (!target) return icon_fail("redirect Location is not a URL");
            // The target goes through the same check as the first URL, and the next pass then
            // looks up and judges its host from the start.
            auto allowed = sanitize_deeplink_icon_url(*target);
            if (!allowed) return icon_fail("redirect target is not allowed");
            current = std::move(*allowed);
            continue;
        }
        if (response->status < 200 || response->status > 299) {
            // A status without a standard reason phrase is its number alone.
            const std::string_view phrase = network::status_reason_phrase(response->status);
            return icon_fail(phrase.empty() ? fmt::format("HTTP {}", response->status)
                                            : fmt::format("HTTP {} {}", response->status, phrase));
        }

        // A missing header and one with unprintable characters both leave this empty, which
        // build_icon_data_url refuses as an unsupported content type.
        std::optional<std::string> content_type;
        if (auto value = response->header("content-type"); value && icon_header_text_ok(*value))
            content_type = std::string(*value);
        return build_icon_data_url(content_type, body);
    }
}

} // namespace

std::string IpAddress::text() const {
    if (!is_v6) return fmt::format("{}.{}.{}.{}", v4[0], v4[1], v4[2], v4[3]);
    // Written here rather than by the system: its formatters put a dotted tail on other forms
    // too (an IPv4-compatible address on Linux, an ISATAP one on Windows), so one address
    // would read differently from one system to the next. Only the IPv4-mapped form keeps it.
    const bool mapped = v6[0] == 0 && v6[1] == 0 && v6[2] == 0 && v6[3] == 0 && v6[4] == 0 && v6[5] == 0xffff;
    const std::size_t groups = mapped ? 6 : 8;
    // The longest run of two or more zero groups is shortened, the first of equal runs.
    std::size_t best = groups, best_len = 1;
    // best starts at groups, an index the printing loop never reaches, so nothing is shortened
    // unless a run is found. best_len starts at 1, which leaves a single zero group written as
    // "0"; the strict comparison keeps the first of equal runs.
    for (std::size_t i = 0; i < groups;) {
        std::size_t j = i;
        while (j < groups && v6[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out;
    for (std::size_t i = 0; i < groups; ++i) {
        if (i == best) {
            out += "::";
            // Together with the loop's own step this jumps over the run. For the groups 1 0 0 2 0
            // 0 0 3 the run of three at index 4 wins, and the text is "1:0:0:2::3".
            i += best_len - 1;
            continue;
        }
        // After "::" the separator is already there.
        if (!out.empty() && !out.ends_with(':')) out += ':';
        out += fmt::format("{:x}", v6[i]);
    }
    if (mapped)
        out += fmt::format("{}{}.{}.{}.{}", out.ends_with(':') ? "" : ":", v6[6] >> 8, v6[6] & 0xFF, v6[7] >> 8,
                           v6[7] & 0xFF);
    return out;
}

bool is_public_ipv4(const std::array<std::uint8_t, 4>& a) {
    // Compares the first prefix bits of the address with o0.o1. For in(172, 16, 12) the mask keeps
    // four bits of the second byte, so 16 to 31 match and 32 does not.
    const auto in = [&](std::uint8_t o0, std::uint8_t o1, int prefix) {
        const std::uint32_t value = (std::uint32_t{a[0]} << 24) | (a[1] << 16) | (a[2] << 8) | a[3];
        const std::uint32_t net = (std::uint32_t{o0} << 24) | (std::uint32_t{o1} << 16);
        // Shifting a 32-bit value by 32 is undefined, so a prefix of 0 is handled apart.
        const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
        return (value & mask) == (net & mask);
    };
    const auto in24 = [&](std::uint8_t o0, std::uint8_t o1, std::uint8_t o2) {
        return a[0] == o0 && a[1] == o1 && a[2] == o2;
    };
    // Blocks decided by the first byte alone; 224 and up covers multicast and the reserved space
    // above it.
    if (a[0] == 0 || a[0] == 10 || a[0] == 127 || a[0] >= 224) return false;
    if (in(100, 64, 10) || in(169, 254, 16) || in(172, 16, 12) || in(192, 168, 16)) return false;
    if (in24(192, 0, 0) || in24(192, 0, 2) || in24(198, 51, 100) || in24(203, 0, 113)) return false;
    return true;
}

bool is_public_ip(const IpAddress& address) {
    if (!address.is_v6) return is_public_ipv4(address.v4);
    const auto& g = address.v6;
    const auto embedded = [](std::uint16_t hi, std::uint16_t lo) {
        return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(hi >> 8), static_cast<std::uint8_t>(hi & 0xFF),
                                           static_cast<std::uint8_t>(lo >> 8), static_cast<std::uint8_t>(lo & 0xFF)};
    };
    // This prefix carries an IPv4 address in its last two groups, so that address decides. The
    // test must precede the range check below, which would refuse 0x64.
    if (g[0] == 0x64 && g[1] == 0xff9b && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0)
        return is_public_ipv4(embedded(g[6], g[7]));
    // Admits only 2000 to 3fff in the first group. Loopback, IPv4-mapped, unique-local and
    // link-local addresses all fall outside it.
    if (g[0] < 0x2000 || g[0] > 0x3fff) return false;
    if (g[0] == 0x2002) return is_public_ipv4(embedded(g[1], g[2]));
    // Within 2001, a second group below 0200 or equal to 0db8 is refused; 0200 itself passes.
    if (g[0] == 0x2001) return !(g[1] < 0x0200 || g[1] == 0x0db8);
    return true;
}

std::expected<std::vector<IpAddress>, std::string> resolve_with_system(const std::string& host) {
    auto resolved = platform::resolve_stream_host(host, "443");
    if (!resolved) return std::unexpected(resolved.error());
    std::vector<IpAddress> out;
    for (const platform::ResolvedAddress& address : *resolved) {
        if (!address.is_v6) {
            out.push_back(IpAddress::ipv4({address.bytes[0], address.bytes[1], address.bytes[2], address.bytes[3]}));
            continue;
        }
        // The sixteen bytes are in network order, so each pair forms one group with its high byte
        // first: 20 01 becomes 0x2001.
        std::array<std::uint16_t, 8> groups{};
        for (std::size_t i = 0; i < 8; ++i)
            groups[i] = static_cast<std::uint16_t>((address.bytes[2 * i] << 8) | address.bytes[2 * i + 1]);
        out.push_back(IpAddress::ipv6(groups));
    }
    return out;
}

std::string describe_http_error(const network::TransportError& error) { return error.message; }

std::expected<std::string, std::string> build_icon_data_url(const std::optional<std::string>& content_type,
                                                            std::string_view body) {
    // The declared type is settled first, then the detected one, then their agreement, and only
    // then is the image itself examined. An empty body fails at detection.
    const std::optional<IconKind> declared = content_type ? icon_kind_of_content_type(*content_type) : std::nullopt;
    if (!declared)
        return icon_fail(fmt::format("unsupported content type {}", network::debug_optional_text(content_type)));
    const std::optional<IconKind> detected = detect_icon_kind(body);
    if (!detected) return icon_fail("content is not a supported image");
    if (*declared != *detected)
        return icon_fail(
            fmt::format("content type {} does not match the file ({})", icon_mime(*declared), icon_mime(*detected)));
    if (*detected == IconKind::Svg) {
        // SVG is text and gets no pixel check here; the bytes must be valid UTF-8 instead.
        if (!core::text::is_valid_utf8(body)) return icon_fail("SVG is not valid UTF-8");
    } else {
        const std::optional<IconSize> size = *detected == IconKind::Png    ? png_icon_size(body)
                                             : *detected == IconKind::Jpeg ? jpeg_icon_size(body)
                                                                           : webp_icon_size(body);
        if (!size) return icon_fail("cannot read image dimensions");
        // A side of 4096 is accepted, 4097 is not, and a zero side is refused as well.
        if (size->width == 0 || size->height == 0 || size->width > kIconMaxSide || size->height > kIconMaxSide)
            return icon_fail(fmt::format("image is {}\u00d7{}", size->width, size->height));
    }
    // Uses the table's name for the detected kind, so a reply declared as "image/jpg" still yields
    // "data:image/jpeg".
    return fmt::format("data:{};base64,{}", icon_mime(*detected), core::text::encode_base64(body));
}

std::expected<std::string, std::string> download_deeplink_icon(std::string_view url, const IconFetchEnvironment& env) {
    // The duration becomes a fixed point in time once, here, so lookups and redirects share the
    // allowance instead of each starting a new one.
    return download_icon_within(url, env, Clock::now() + env.deadline);
}

// The caller learns only that there is no icon; the reason goes to the log, with the URL passed
// through redaction first.
std::optional<std::string> fetch_deeplink_icon(std::string_view url, const IconFetchEnvironment& env) {
    auto outcome = download_deeplink_icon(url, env);
    if (outcome) return std::move(*outcome);
    core::log::log_target("quvix_lib::deeplink::icon_fetch")
        ->info("Skipped deep link icon {}: {}", network::redact_url_for_log(url, {}), outcome.error());
    return std::nullopt;
}

} // namespace quvix::services::deeplink
