// Our own reader of JSON text. It exists for two reasons: its syntax errors and positions
// are the ones users of the application already know from its files ("expected `,` or `}`
// at line 3 column 7"), and, when asked, it keeps the place of every value so that a
// record read from the text can report where it failed and can see a key written twice.
//
// Numbers: a non-negative integer that fits 64 bits is unsigned (so is "-0"), a negative
// one that fits is signed, everything else (a fraction, an exponent, or an integer beyond
// both ranges) is a float. Nesting deeper than 127 lists or objects is refused, which also
// bounds the recursion of the reader itself.

#include "core/text/ascii.h"
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "core/codec/json.h"
#include "core/codec/json_pull.h"
#include "core/codec/json_source.h"
#include "core/text/unicode.h"

namespace quvix {

namespace {

using core::codec::detail::SkippedValues;
using core::codec::detail::SourceEntry;
using core::codec::detail::SourceMap;
using core::codec::detail::SourceNode;

constexpr int kMaxDepth = 128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a byte of the word may end a run of plain string content: a quote, a backslash or
// a control character. It may also say so for a byte of the upper half that follows such a
// byte, which only sends the word through the byte-by-byte loop.
constexpr bool has_string_stop_byte(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
    const bool control = ((word - kOnes * 0x20) & ~word & kHigh) != 0;
    return control || has_zero(word ^ (kOnes * '"')) || has_zero(word ^ (kOnes * '\\'));
}

// Line and column of the point just before byte `index` (1-based line; the column counts
// the bytes of the line before that point).
JsonError error_at(std::string_view text, std::size_t index, std::string message) {
    index = std::min(index, text.size());
    std::size_t line_start = 0;
    std::size_t line = 1;
    for (std::size_t k = 0; k < index; ++k) {
        if (text[k] == '\n') {
            ++line;
            line_start = k + 1;
        }
    }
    return JsonError{std::move(message), line, index - line_start};
}

class Parser {
  public:
    // `map` is null for a plain parse.
    Parser(std::string_view text, SourceMap* map, SkippedValues skipped = SkippedValues::Refused)
        : m_text(text), m_n(text.size()), m_map(map), m_readable_skipped(skipped == SkippedValues::Readable) {}

    // Parses one value; `node` receives its SourceNode when a map is kept.
    bool parse_value(Json& out, std::uint32_t& node) {
        skip_ws();
        if (m_i >= m_n) return fail_peek("EOF while parsing a value");
        const std::size_t start = m_i;
        switch (m_text[m_i]) {
        case 'n':
            ++m_i;
            if (!ident("ull")) return false;
            out = nullptr;
            break;
        case 't':
            ++m_i;
            if (!ident("rue")) return false;
            out = true;
            break;
        case 'f':
            ++m_i;
            if (!ident("alse")) return false;
            out = false;
            break;
        case '-':
            ++m_i;
            if (!parse_number(false, out)) return false;
            break;
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            if (!parse_number(true, out)) return false;
            break;
        case '"': {
            ++m_i;
            std::string s;
            bool lone_surrogate = false;
            if (!parse_string(s, m_readable_skipped ? &lone_surrogate : nullptr)) return false;
            // Not a text any string reader takes: a member that is skipped may hold it.
            if (lone_surrogate)
                out = Json::binary({}, core::codec::detail::kLoneSurrogateText);
            else
                out = std::move(s);
            break;
        }
        case '[':
            return parse_array(out, node, start);
        case '{':
            return parse_object(out, node, start);
        default:
            return fail_peek("expected value");
        }
        if (m_map) node = add_node(start, 0, 0);
        return true;
    }

    // After the value: anything but blanks is "trailing characters".
    std::optional<JsonError> check_end() {
        skip_ws();
        if (m_i < m_n) return peek_error("trailing characters");
        return std::nullopt;
    }

    JsonError take_error() { return std::move(m_error); }

  protected:
    void skip_ws() {
        while (m_i < m_n) {
            char c = m_text[m_i];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
            ++m_i;
        }
    }

    // The reader's two ways of placing an error: at the point reached (after the last byte
    // consumed), or at the next byte ("peek"), which names the offending character.
    JsonError peek_error(const char* message) const { return error_at(m_text, std::min(m_n, m_i + 1), message); }
    bool fail_peek(const char* message) {
        m_error = peek_error(message);
        return false;
    }
    bool fail_here(const char* message) {
        m_error = error_at(m_text, m_i, message);
        return false;
    }

    bool ident(const char* rest) {
        for (const char* p = rest; *p; ++p) {
            if (m_i >= m_n) return fail_here("EOF while parsing a value");
            if (m_text[m_i++] != *p) return fail_here("expected ident");
        }
        return true;
    }

    std::uint32_t add_node(std::size_t start, std::uint32_t first, std::uint32_t count) {
        m_map->nodes.push_back(SourceNode{start, m_i, first, count});
        return static_cast<std::uint32_t>(m_map->nodes.size() - 1);
    }

    std::uint32_t add_entries(std::vector<SourceEntry>& local) {
        auto first = static_cast<std::uint32_t>(m_map->entries.size());
        m_map->entries.insert(m_map->entries.end(), local.begin(), local.end());
        return first;
    }

    bool enter() {
        if (--m_depth_left == 0) return fail_peek("recursion limit exceeded");
        ++m_i;
        return true;
    }

    bool parse_array(Json& out, std::uint32_t& node, std::size_t start) {
        if (!enter()) return false;
        out = Json::array();
        auto& items = *out.get_ptr<Json::array_t*>();
        std::vector<SourceEntry> local;
        bool first = true;
        while (true) {
            skip_ws();
            if (m_i >= m_n) return fail_peek("EOF while parsing a list");
            char c = m_text[m_i];
            if (c == ']') {
                ++m_i;
                break;
            }
            if (!first) {
                if (c != ',') return fail_peek("expected `,` or `]`");
                ++m_i;
                skip_ws();
                if (m_i >= m_n) return fail_peek("EOF while parsing a value");
                if (m_text[m_i] == ']') return fail_peek("trailing comma");
            }
            first = false;
            std::uint32_t child = 0;
            if (!parse_value(items.emplace_back(), child)) return false;
            if (m_map) local.push_back(SourceEntry{0, child, static_cast<std::uint32_t>(items.size() - 1), -1});
        }
        ++m_depth_left;
        if (m_map) {
            auto first_entry = add_entries(local);
            node = add_node(start, first_entry, static_cast<std::uint32_t>(local.size()));
        }
        return true;
    }

    bool parse_object(Json& out, std::uint32_t& node, std::size_t start) {
        if (!enter()) return false;
        out = Json::object();
        // The entries are gathered apart and moved into the object at its end: the object's
        // own entries have a constant key, so each time its storage grew every entry was
        // copied whole, with all the values nested in it.
        std::vector<std::pair<std::string, Json>> slots;
        std::vector<SourceEntry> local;
        std::vector<std::uint32_t> live_entry;                // per key slot: its entry in `local`
        std::unordered_map<std::string, std::uint32_t> index; // built for large objects only
        bool first = true;
        while (true) {
            skip_ws();
            if (m_i >= m_n) return fail_peek("EOF while parsing an object");
            char c = m_text[m_i];
            if (c == '}') {
                ++m_i;
                break;
            }
            if (!first) {
                if (c != ',') return fail_peek("expected `,` or `}`");
                ++m_i;
                skip_ws();
                if (m_i >= m_n) return fail_peek("EOF while parsing a value");
                c = m_text[m_i];
            }
            first = false;
            if (c == '}') return fail_peek("trailing comma");
            if (c != '"') return fail_peek("key must be a string");
            ++m_i;
            std::string key;
            // A key with a lone surrogate names no member a record reads: it is skipped.
            bool lone_surrogate = false;
            if (!parse_string(key, m_readable_skipped ? &lone_surrogate : nullptr)) return false;
            const std::size_t key_end = m_i;
            skip_ws();
            if (m_i >= m_n) return fail_peek("EOF while parsing an object");
            if (m_text[m_i] != ':') return fail_peek("expected `:`");
            ++m_i;
            Json value;
            std::uint32_t child = 0;
            if (!parse_value(value, child)) return false;

            // A repeated key keeps its first place and takes the last value.
            std::size_t slot = slots.size();
            if (slots.size() >= 16 && index.empty())
                for (std::size_t k = 0; k < slots.size(); ++k) index.emplace(slots[k].first, k);
            if (!index.empty()) {
                if (auto it = index.find(key); it != index.end()) slot = it->second;
            } else {
                for (std::size_t k = 0; k < slots.size(); ++k)
                    if (slots[k].first == key) {
                        slot = k;
                        break;
                    }
            }
            if (slot == slots.size()) {
                if (!index.empty()) index.emplace(key, slot);
                slots.emplace_back(std::move(key), std::move(value));
                if (m_map) live_entry.push_back(static_cast<std::uint32_t>(local.size()));
            } else {
                if (m_map) {
                    m_map->shadows.push_back(std::make_unique<Json>(std::move(slots[slot].second)));
                    local[live_entry[slot]].shadow = static_cast<std::int32_t>(m_map->shadows.size() - 1);
                    live_entry[slot] = static_cast<std::uint32_t>(local.size());
                }
                slots[slot].second = std::move(value);
            }
            if (m_map) local.push_back(SourceEntry{key_end, child, static_cast<std::uint32_t>(slot), -1});
        }
        ++m_depth_left;
        auto& entries = static_cast<Json::object_t::Container&>(*out.get_ptr<Json::object_t*>());
        entries.reserve(slots.size());
        for (auto& [key, value] : slots) entries.emplace_back(std::move(key), std::move(value));
        if (m_map) {
            auto first_entry = add_entries(local);
            node = add_node(start, first_entry, static_cast<std::uint32_t>(local.size()));
        }
        return true;
    }

    // `m_i` is just after the opening quote. With `lone_surrogate`, a lone surrogate escape is
    // written as U+FFFD and noted there instead of refused.
    bool parse_string(std::string& out, bool* lone_surrogate = nullptr) {
        // The bytes that end a run of plain string content.
        static constexpr auto kStop = [] {
            std::array<bool, 256> stop{};
            for (int c = 0; c < 0x20; ++c) stop[static_cast<std::size_t>(c)] = true;
            stop['"'] = stop['\\'] = true;
            return stop;
        }();
        std::size_t start = m_i;
        // Escapes write well-formed UTF-8 of their own, so only text with a byte of the upper
        // half copied from the source needs the check at the end.
        bool non_ascii = false;
        while (true) {
            unsigned char high = 0;
            // Eight bytes at a time while none of them ends the run; the word with one is
            // gone through byte by byte below.
            std::uint64_t high_bytes = 0;
            while (m_n - m_i >= 8) {
                std::uint64_t word = 0;
                std::memcpy(&word, m_text.data() + m_i, 8);
                if (has_string_stop_byte(word)) break;
                high_bytes |= word;
                m_i += 8;
            }
            while (m_i < m_n) {
                auto c = static_cast<unsigned char>(m_text[m_i]);
                if (kStop[c]) break;
                high |= c;
                ++m_i;
            }
            non_ascii = non_ascii || (high & 0x80) != 0 || (high_bytes & 0x8080808080808080ull) != 0;
            if (m_i >= m_n) return fail_here("EOF while parsing a string");
            char c = m_text[m_i];
            out.append(m_text.substr(start, m_i - start));
            ++m_i;
            if (c == '"') break;
            if (c != '\\') return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            if (!parse_escape(out, lone_surrogate)) return false;
            start = m_i;
        }
        if (non_ascii && !utf8_is_valid(out)) return fail_here("invalid unicode code point");
        return true;
    }

    bool parse_escape(std::string& out, bool* lone_surrogate) {
        if (m_i >= m_n) return fail_here("EOF while parsing a string");
        switch (m_text[m_i++]) {
        case '"':
            out += '"';
            return true;
        case '\\':
            out += '\\';
            return true;
        case '/':
            out += '/';
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            return parse_unicode_escape(out, lone_surrogate);
        default:
            return fail_here("invalid escape");
        }
    }

    bool hex4(std::uint32_t& value) {
        if (m_n - m_i < 4) {
            m_i = m_n;
            return fail_here("EOF while parsing a string");
        }
        value = 0;
        bool ok = true;
        for (int k = 0; k < 4; ++k) {
            int h = core::text::hex_digit_value(m_text[m_i + k]);
            if (h < 0) ok = false;
            value = (value << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
        }
        m_i += 4;
        if (!ok) return fail_here("invalid escape");
        return true;
    }

    // A \u escape: a surrogate must come as a leading one followed by a \u trailing one.
    bool parse_unicode_escape(std::string& out, bool* lone_surrogate) {
        std::uint32_t n = 0;
        if (!hex4(n)) return false;
        const auto lone = [&] {
            *lone_surrogate = true;
            core::text::encode_utf8(0xFFFD, out);
            return true;
        };
        if (n >= 0xDC00 && n <= 0xDFFF) {
            if (lone_surrogate) return lone();
            return fail_here("lone leading surrogate in hex escape");
        }
        if (n < 0xD800 || n > 0xDBFF) {
            core::text::encode_utf8(n, out);
            return true;
        }
        if (lone_surrogate) {
            // What follows a leading surrogate that no trailing one pairs is read as it stands.
            const bool escape_follows = m_n - m_i >= 6 && m_text[m_i] == '\\' && m_text[m_i + 1] == 'u';
            if (!escape_follows) return lone();
            std::uint32_t n2 = 0;
            bool hex_ok = true;
            for (std::size_t k = 2; k < 6; ++k) {
                const int h = core::text::hex_digit_value(m_text[m_i + k]);
                hex_ok = hex_ok && h >= 0;
                n2 = (n2 << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
            }
            if (!hex_ok || n2 < 0xDC00 || n2 > 0xDFFF) return lone();
            m_i += 6;
            core::text::encode_utf8((((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000, out);
            return true;
        }
        for (char expected : {'\\', 'u'}) {
            if (m_i >= m_n) return fail_here("EOF while parsing a string");
            if (m_text[m_i++] != expected) return fail_here("unexpected end of hex escape");
        }
        std::uint32_t n2 = 0;
        if (!hex4(n2)) return false;
        if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        core::text::encode_utf8((((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000, out);
        return true;
    }

    // `m_i` is at the first digit (after the minus sign of a negative number).
    bool parse_number(bool positive, Json& out) {
        const std::size_t num_start = positive ? m_i : m_i - 1;
        if (m_i >= m_n) return fail_here("EOF while parsing a value");
        char c = m_text[m_i++];
        std::uint64_t significand = 0;
        bool is_float = false;
        if (c == '0') {
            if (m_i < m_n && is_digit(m_text[m_i])) return fail_peek("invalid number");
        } else if (c >= '1' && c <= '9') {
            significand = static_cast<std::uint64_t>(c - '0');
            while (m_i < m_n && is_digit(m_text[m_i])) {
                auto d = static_cast<std::uint64_t>(m_text[m_i] - '0');
                if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                    // Beyond 64 bits: the integer becomes a float.
                    is_float = true;
                    while (m_i < m_n && is_digit(m_text[m_i])) ++m_i;
                    break;
                }
                significand = significand * 10 + d;
                ++m_i;
            }
        } else {
            return fail_here("invalid number");
        }
        if (m_i < m_n && m_text[m_i] == '.') {
            is_float = true;
            ++m_i;
            const std::size_t digits = m_i;
            while (m_i < m_n && is_digit(m_text[m_i])) ++m_i;
            if (m_i == digits) return fail_peek(m_i < m_n ? "invalid number" : "EOF while parsing a value");
        }
        const std::size_t mantissa_end = m_i;
        if (m_i < m_n && (m_text[m_i] == 'e' || m_text[m_i] == 'E')) {
            is_float = true;
            ++m_i;
            bool positive_exp = true;
            if (m_i < m_n && (m_text[m_i] == '+' || m_text[m_i] == '-')) positive_exp = m_text[m_i++] == '+';
            if (m_i >= m_n) return fail_here("EOF while parsing a value");
            char e = m_text[m_i++];
            if (!is_digit(e)) return fail_here("invalid number");
            std::int32_t exp = e - '0';
            while (m_i < m_n && is_digit(m_text[m_i])) {
                int d = m_text[m_i++] - '0';
                if (exp > (INT32_MAX - d) / 10) {
                    // An exponent beyond 32 bits: zero for a tiny number; a huge one is refused or kept infinite.
                    bool zero = m_text.substr(num_start, mantissa_end - num_start).find_first_of("123456789") ==
                                std::string_view::npos;
                    const bool huge = !zero && positive_exp;
                    if (huge && !m_readable_skipped) return fail_here("number out of range");
                    while (m_i < m_n && is_digit(m_text[m_i])) ++m_i;
                    out = huge ? infinite(positive) : (positive ? 0.0 : -0.0);
                    return true;
                }
                exp = exp * 10 + d;
            }
        }
        if (!is_float) {
            if (positive || significand == 0) {
                // "-0" has neither fraction nor exponent and is in range: the integer 0.
                out = significand;
            } else if (significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
                out = static_cast<std::int64_t>(0 - significand);
            } else {
                out = -static_cast<double>(significand);
            }
            return true;
        }
        double value = 0;
        const char* first = m_text.data() + num_start;
        const char* last = m_text.data() + m_i;
        auto [ptr, ec] = std::from_chars(first, last, value);
        if (ec == std::errc::result_out_of_range) {
            if (magnitude_exponent(m_text.substr(num_start, m_i - num_start)) < 0)
                value = positive ? 0.0 : -0.0;
            else if (m_readable_skipped)
                value = infinite(positive);
            else
                return fail_here("number out of range");
        } else if (ec != std::errc() || ptr != last) {
            return fail_here("invalid number");
        }
        if (std::isinf(value) && !m_readable_skipped) return fail_here("number out of range");
        out = value;
        return true;
    }

    static double infinite(bool positive) {
        return positive ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    }

    // The power of ten of the first significant digit of a number text (which has one).
    static long long magnitude_exponent(std::string_view number) {
        std::size_t e = number.find_first_of("eE");
        long long exp = 0;
        if (e != std::string_view::npos) {
            std::string_view digits = number.substr(e + 1);
            bool negative = !digits.empty() && digits[0] == '-';
            if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
            for (char d : digits) exp = std::min<long long>(exp * 10 + (d - '0'), 1LL << 40);
            if (negative) exp = -exp;
            number = number.substr(0, e);
        }
        if (!number.empty() && number[0] == '-') number.remove_prefix(1);
        std::size_t dot = number.find('.');
        std::size_t int_len = dot == std::string_view::npos ? number.size() : dot;
        for (std::size_t k = 0; k < number.size(); ++k) {
            char d = number[k];
            if (d < '1' || d > '9') continue;
            if (k < int_len) return static_cast<long long>(int_len - k - 1) + exp;
            return -static_cast<long long>(k - int_len) + exp;
        }
        return -1;
    }

    std::string_view m_text;
    std::size_t m_n;
    std::size_t m_i = 0;
    int m_depth_left = kMaxDepth;
    SourceMap* m_map;
    bool m_readable_skipped = false;
    JsonError m_error;
};

// Records the address of every value once the tree no longer moves.
void bind_nodes(SourceMap& map, const Json& value, std::uint32_t node) {
    map.node_of.emplace(&value, node);
    const SourceNode& n = map.nodes[node];
    if (value.is_array()) {
        const auto& items = *value.get_ptr<const Json::array_t*>();
        for (std::uint32_t k = 0; k < n.count; ++k) {
            const SourceEntry& e = map.entries[n.first + k];
            bind_nodes(map, items[e.slot], e.node);
        }
    } else if (value.is_object()) {
        const auto& slots = static_cast<const Json::object_t::Container&>(*value.get_ptr<const Json::object_t*>());
        bool repeats = false;
        for (std::uint32_t k = 0; k < n.count; ++k) {
            const SourceEntry& e = map.entries[n.first + k];
            const Json* child =
                e.shadow >= 0 ? map.shadows[static_cast<std::size_t>(e.shadow)].get() : &slots[e.slot].second;
            repeats = repeats || e.shadow >= 0;
            bind_nodes(map, *child, e.node);
        }
        if (repeats) {
            std::vector<core::codec::JsonEntry> written;
            for (std::uint32_t k = 0; k < n.count; ++k) {
                const SourceEntry& e = map.entries[n.first + k];
                const Json* child =
                    e.shadow >= 0 ? map.shadows[static_cast<std::size_t>(e.shadow)].get() : &slots[e.slot].second;
                written.push_back(core::codec::JsonEntry{slots[e.slot].first, child});
            }
            map.repeated.emplace(&value, std::move(written));
        }
    }
}

} // namespace

std::expected<Json, JsonError> parse_json(std::string_view text) {
    Parser parser(text, nullptr);
    Json value;
    std::uint32_t node = 0;
    if (!parser.parse_value(value, node)) return std::unexpected(parser.take_error());
    if (auto trailing = parser.check_end()) return std::unexpected(std::move(*trailing));
    return value;
}

std::expected<Json, JsonError> parse_json_keeping_any_value(std::string_view text) {
    Parser parser(text, nullptr, SkippedValues::Readable);
    Json value;
    std::uint32_t node = 0;
    if (!parser.parse_value(value, node)) return std::unexpected(parser.take_error());
    if (auto trailing = parser.check_end()) return std::unexpected(std::move(*trailing));
    return value;
}

// The pull reader's walk over the parser's own token rules. Each step mirrors the part of
// parse_array / parse_object it stands for, so that the two accept the same text.
struct core::codec::JsonPullReader::Impl : Parser {
    explicit Impl(std::string_view text) : Parser(text, nullptr) {}

    bool failed = false;
    std::vector<bool> first;   // per open object or list: no entry read yet
    std::vector<bool> in_list; // per open object or list: it is a list
    Json scratch;
    std::string scratch_text;

    bool fail() {
        failed = true;
        return false;
    }

    bool open_object() {
        skip_ws();
        if (m_i >= m_n || m_text[m_i] != '{' || !enter()) return fail();
        first.push_back(true);
        in_list.push_back(false);
        return true;
    }

    bool open_list() {
        skip_ws();
        if (m_i >= m_n || m_text[m_i] != '[' || !enter()) return fail();
        first.push_back(true);
        in_list.push_back(true);
        return true;
    }

    // As parse_array steps from one element to the next.
    bool element() {
        if (first.empty() || !in_list.back()) return fail();
        skip_ws();
        if (m_i >= m_n) return fail();
        if (m_text[m_i] == ']') {
            ++m_i;
            ++m_depth_left;
            first.pop_back();
            in_list.pop_back();
            return false;
        }
        if (!first.back()) {
            if (m_text[m_i] != ',') return fail();
            ++m_i;
            skip_ws();
            if (m_i >= m_n || m_text[m_i] == ']') return fail();
        }
        first.back() = false;
        return true;
    }

    bool key(std::string& out) {
        if (in_list.back()) return fail();
        skip_ws();
        if (m_i >= m_n) return fail();
        char c = m_text[m_i];
        if (c == '}') {
            ++m_i;
            ++m_depth_left;
            first.pop_back();
            in_list.pop_back();
            return false;
        }
        if (!first.back()) {
            if (c != ',') return fail();
            ++m_i;
            skip_ws();
            if (m_i >= m_n) return fail();
            c = m_text[m_i];
        }
        first.back() = false;
        if (c != '"') return fail(); // a '}' here is a trailing comma
        ++m_i;
        out.clear();
        if (!parse_string(out)) return fail();
        skip_ws();
        if (m_i >= m_n || m_text[m_i] != ':') return fail();
        ++m_i;
        return true;
    }

    char next() {
        skip_ws();
        return m_i < m_n ? m_text[m_i] : '\0';
    }

    bool string(std::string& out) {
        if (next() != '"') return fail();
        ++m_i;
        out.clear();
        return parse_string(out) || fail();
    }

    bool scalar(Json& out) {
        const char c = next();
        if (c == '[' || c == '{') return fail();
        if (c == '"' && out.is_string()) {
            // A string read over a string keeps its room: a reader of many records reads each
            // member into the same value, so most reads allocate nothing.
            std::string& text = out.get_ref<std::string&>();
            text.clear();
            ++m_i;
            return parse_string(text) || fail();
        }
        std::uint32_t node = 0;
        return parse_value(out, node) || fail();
    }

    bool skip() {
        const char c = next();
        if (c == '"') {
            // Read into text of its own, which keeps its room from one string to the next.
            ++m_i;
            scratch_text.clear();
            return parse_string(scratch_text) || fail();
        }
        if (c == '{') {
            if (!open_object()) return false;
            std::string k;
            while (key(k))
                if (!skip()) return false;
            return !failed;
        }
        if (c != '[') return scalar(scratch);
        if (!enter()) return fail();
        bool first_item = true;
        while (true) {
            skip_ws();
            if (m_i >= m_n) return fail();
            const char d = m_text[m_i];
            if (d == ']') {
                ++m_i;
                break;
            }
            if (!first_item) {
                if (d != ',') return fail();
                ++m_i;
                skip_ws();
                if (m_i >= m_n || m_text[m_i] == ']') return fail();
            }
            first_item = false;
            if (!skip()) return false;
        }
        ++m_depth_left;
        return true;
    }
};

namespace core::codec {

JsonPullReader::JsonPullReader(std::string_view text) : m_impl(std::make_unique<Impl>(text)) {}
JsonPullReader::~JsonPullReader() = default;

bool JsonPullReader::enter_object() { return !m_impl->failed && m_impl->open_object(); }
bool JsonPullReader::next_key(std::string& key) {
    return !m_impl->failed && !m_impl->first.empty() && m_impl->key(key);
}
bool JsonPullReader::enter_list() { return !m_impl->failed && m_impl->open_list(); }
bool JsonPullReader::next_element() { return !m_impl->failed && m_impl->element(); }
bool JsonPullReader::read_scalar(Json& out) { return !m_impl->failed && m_impl->scalar(out); }
bool JsonPullReader::read_string(std::string& out) { return !m_impl->failed && m_impl->string(out); }
bool JsonPullReader::next_is_string() { return !m_impl->failed && m_impl->next() == '"'; }
bool JsonPullReader::next_is_null() { return !m_impl->failed && m_impl->next() == 'n'; }
bool JsonPullReader::next_is_object() { return !m_impl->failed && m_impl->next() == '{'; }
bool JsonPullReader::next_is_list() { return !m_impl->failed && m_impl->next() == '['; }
bool JsonPullReader::skip_value() { return !m_impl->failed && m_impl->skip(); }
bool JsonPullReader::at_end() { return !m_impl->failed && !m_impl->check_end() && m_impl->first.empty(); }
bool JsonPullReader::ok() const { return !m_impl->failed; }

} // namespace core::codec

namespace core::codec::detail {

LocatedJson::LocatedJson() = default;
LocatedJson::LocatedJson(LocatedJson&&) noexcept = default;
LocatedJson& LocatedJson::operator=(LocatedJson&&) noexcept = default;
LocatedJson::~LocatedJson() = default;

std::expected<LocatedJson, JsonError> parse_located(std::string_view text, SkippedValues skipped) {
    LocatedJson out;
    out.value = std::make_unique<Json>();
    out.map = std::make_unique<SourceMap>();
    out.map->text = text;
    Parser parser(text, out.map.get(), skipped);
    std::uint32_t root = 0;
    if (!parser.parse_value(*out.value, root)) return std::unexpected(parser.take_error());
    out.trailing = parser.check_end();
    bind_nodes(*out.map, *out.value, root);
    return out;
}

namespace {
std::size_t skip_ws(std::string_view text, std::size_t p) {
    while (p < text.size() && (text[p] == ' ' || text[p] == '\n' || text[p] == '\t' || text[p] == '\r')) ++p;
    return p;
}
} // namespace

JsonError place_error(const ReadError& error, const LocatedJson& located) {
    const SourceMap& map = *located.map;
    const SourceNode* node = error.anchor == Anchor::None ? nullptr : map.find(error.node);
    if (!node) return JsonError{error.message, 0, 0};
    const std::string_view text = map.text;
    const SourceEntry* entry = error.entry < node->count ? &map.entries[node->first + error.entry] : nullptr;
    std::size_t p = 0;
    switch (error.anchor) {
    case Anchor::None:
    case Anchor::Start:
        p = node->start;
        break;
    case Anchor::End:
        p = node->end;
        break;
    case Anchor::Peek:
        p = node->start + 1;
        break;
    case Anchor::Close:
        p = node->end;
        break;
    case Anchor::KeyEnd:
    case Anchor::KeyEndWs:
        if (!entry) return JsonError{error.message, 0, 0};
        p = entry->key_end;
        if (error.anchor == Anchor::KeyEndWs) p = skip_ws(text, p);
        break;
    case Anchor::EntryEnd: {
        if (!entry) return JsonError{error.message, 0, 0};
        // Where a streaming reader stands when it gives up on the list or object: past the
        // blanks after the value, past a closing bracket, and in a list past a comma.
        p = skip_ws(text, map.nodes[entry->node].end);
        const bool is_list = text[node->start] == '[';
        if (p < text.size() && text[p] == (is_list ? ']' : '}'))
            ++p;
        else if (is_list && p < text.size() && text[p] == ',')
            p = skip_ws(text, p + 1);
        break;
    }
    }
    return error_at(text, p, error.message);
}

} // namespace core::codec::detail

} // namespace quvix
