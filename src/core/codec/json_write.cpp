// Writing JSON text. Ours rather than the library's dump so that numbers come out in the
// one form the application writes everywhere: floats in the shortest form that reads back
// to the same value, with ".0" on integral values and an exponent only for very large or
// very small magnitudes ("1e20", "1.5e-7"), and non-finite floats as null. Strings are
// written as UTF-8 with only the quote, the backslash and control characters escaped;
// ill-formed UTF-8 in a string (which can only come from our own code) is replaced by
// U+FFFD rather than failing the write.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/codec/json.h"
#include "core/codec/json_float.h"
#include "core/codec/json_pieces.h"

namespace quvix {

namespace core::codec::detail {

ShortestDecimal shortest_decimal(double value) {
    ShortestDecimal out;
    out.negative = std::signbit(value);
    // "d.ddde[+-]x": the shortest digits that read back to the same value.
    char buf[64] = "0e+0";
    char* end = buf + 4;
    if (value != 0) end = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific).ptr;
    char* e = buf;
    while (e < end && *e != 'e') ++e;
    char digits[32];
    std::size_t n = 0;
    for (char* p = buf; p < e && n < sizeof digits; ++p)
        if (*p != '.') digits[n++] = *p;
    out.digits.assign(digits, n);
    const char* exp_start = e + 1;
    if (exp_start < end && *exp_start == '+') ++exp_start;
    std::from_chars(exp_start, end, out.exponent);
    return out;
}

std::string format_float_json(double value) {
    if (!std::isfinite(value)) return "null";
    // A whole number below 10^15 (as counts and quotas are) comes out as its digits and
    // ".0", which is what the rule below gives for it: every integer of that size is a float
    // of its own, so its shortest digits are its own. Only finding them is left out.
    if (value != 0 && std::fabs(value) < 1e15 && value == std::trunc(value)) {
        char buf[24];
        const auto written = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(value));
        std::string out(buf, written.ptr);
        out += ".0";
        return out;
    }
    ShortestDecimal d = shortest_decimal(value);
    std::string out = d.negative ? "-" : "";
    if (value == 0) return out + "0.0";
    const int length = static_cast<int>(d.digits.size());
    const int kk = d.exponent + 1; // 10^(kk-1) <= |value| < 10^kk
    const int k = kk - length;
    if (k >= 0 && kk <= 16) {
        out += d.digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += d.digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += d.digits;
    } else {
        out += d.digits[0];
        if (length > 1) {
            out += '.';
            out += d.digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

} // namespace core::codec::detail

namespace {

void write_string(std::string& out, std::string_view raw) {
    const std::string_view* s = &raw;
    std::string repaired;
    std::string_view repaired_view;
    if (!utf8_is_valid(raw)) {
        repaired = utf8_lossy(raw);
        repaired_view = repaired;
        s = &repaired_view;
    }
    static constexpr char hex[] = "0123456789abcdef";
    // A long string gets its room at once, with some to spare for its escapes and what follows
    // it: growing by doubling would hold the text twice over at its last step (a 30 MiB value
    // written as a 64 MiB buffer beside a 32 MiB one).
    if (s->size() >= (1u << 20) && out.capacity() - out.size() < s->size() + 2)
        out.reserve(out.size() + s->size() + s->size() / 8 + (64u << 10));
    out += '"';
    const char* p = s->data();
    const char* end = p + s->size();
    while (p < end) {
        // Copy the run that needs no escape in one go.
        const char* run = p;
        while (p < end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        auto c = static_cast<unsigned char>(*p++);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out += '"';
}

template <class Int> void append_integer(std::string& out, Int value) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void newline(std::string& out, int indent, int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent * depth), ' ');
}

// indent < 0: compact.
void write_value(std::string& out, const Json& v, int indent, int depth) {
    switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        out += "null";
        break;
    case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_unsigned:
        append_integer(out, v.get<std::uint64_t>());
        break;
    case Json::value_t::number_integer:
        append_integer(out, v.get<std::int64_t>());
        break;
    case Json::value_t::number_float:
        out += core::codec::detail::format_float_json(v.get<double>());
        break;
    case Json::value_t::string:
        write_string(out, v.get_ref<const std::string&>());
        break;
    case Json::value_t::binary: {
        if (is_raw_json_text(v)) {
            const auto& bytes = v.get_binary();
            out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            break;
        }
        out += '[';
        bool first = true;
        for (auto b : v.get_binary()) {
            if (!first) out += ',';
            first = false;
            out += std::to_string(b);
        }
        out += ']';
        break;
    }
    case Json::value_t::array: {
        if (v.empty()) {
            out += "[]";
            break;
        }
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ',';
            first = false;
            if (indent >= 0) newline(out, indent, depth + 1);
            write_value(out, e, indent, depth + 1);
        }
        if (indent >= 0) newline(out, indent, depth);
        out += ']';
        break;
    }
    case Json::value_t::object: {
        if (v.empty()) {
            out += "{}";
            break;
        }
        if (is_raw_json_text(v)) {
            out += v.begin()->get_ref<const std::string&>();
            break;
        }
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ',';
            first = false;
            if (indent >= 0) newline(out, indent, depth + 1);
            write_string(out, it.key());
            out += indent >= 0 ? ": " : ":";
            write_value(out, it.value(), indent, depth + 1);
        }
        if (indent >= 0) newline(out, indent, depth);
        out += '}';
        break;
    }
    }
}

} // namespace

namespace {
// The one key of the object that stands for raw text. It begins with a byte well-formed UTF-8
// never holds, and every reader of JSON, TOML and YAML here refuses ill-formed UTF-8, so no
// file, log or peer can make this object: a client's object whose one key is "\u0001raw-json-text"
// stays an object and is written escaped, not spliced into what we write. The text is a string
// value, so that an answer's text reaches the bridge by a move, never copied into a value of
// another type and back.
constexpr std::string_view kRawJsonTextKey = "\xC0raw-json-text";
} // namespace

Json raw_json_text(std::string_view text) { return raw_json_text(std::string(text)); }

Json raw_json_text(const char* text) { return raw_json_text(std::string(text)); }

Json raw_json_text(std::string&& text) {
    Json value = Json::object();
    value.emplace(std::string(kRawJsonTextKey), Json(std::move(text)));
    return value;
}

bool is_raw_json_text(const Json& value) {
    if (!value.is_object() || value.size() != 1) return false;
    const auto it = value.begin();
    return it.key() == kRawJsonTextKey && it->is_string();
}

std::string take_json_text(Json&& value) {
    if (is_raw_json_text(value)) return std::move(value.begin()->get_ref<std::string&>());
    return to_json_compact(value);
}

std::string to_json_compact(const Json& value) {
    std::string out;
    write_value(out, value, -1, 0);
    return out;
}

void append_json_string(std::string& out, std::string_view text) { write_string(out, text); }

std::string to_json_pretty(const Json& value) {
    std::string out;
    write_value(out, value, 2, 0);
    return out;
}

} // namespace quvix
