/*
 * Encodes text for URLs and forms, splits a query into decoded pairs and compares secrets. The two
 * percent encoders share one helper and differ in whether "/" passes. The form encoder has its own
 * loop because its byte set differs: "*" stays, "~" is escaped and a space becomes "+". No state
 * is kept between calls.
 */
#include "network/form_query.h"

#include "core/text/percent.h"

namespace quvix::network {

namespace {

// The unreserved bytes of RFC 3986 (the set of the AWS signature's URI encoding too) as they
// are, "/" as well where a path is encoded, every other byte as %XX with upper-case digits.
std::string percent_encode(std::string_view text, bool keep_slash) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || (keep_slash && c == '/')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high digit comes first: byte 0xE4 becomes "%E4". `c` must be unsigned, or bytes
            // from 0x80 up would give a negative index.
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

} // namespace

std::string percent_encode_component(std::string_view text) { return percent_encode(text, false); }

std::string percent_encode_path(std::string_view text) { return percent_encode(text, true); }

std::string form_urlencode_component(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '*') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> form_query_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // Pairs are cut before decoding, so an escaped separator stays inside its value: "a=1%262&b"
    // gives ("a", "1&2") and ("b", "").
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        // The first "=" divides the pair, so "a=b=c" has the value "b=c".
        const auto eq = pair.find('=');
        pairs.emplace_back(core::text::percent_decode(pair.substr(0, eq), core::text::PlusSign::Space),
                           eq == std::string_view::npos
                               ? std::string()
                               : core::text::percent_decode(pair.substr(eq + 1), core::text::PlusSign::Space));
    }
    return pairs;
}

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are gathered over the full length; stopping at the first one would make the time
    // depend on how far the texts agree.
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return diff == 0;
}

} // namespace quvix::network
