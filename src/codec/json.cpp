/*
 * Turns JSON text into values and back, and supplies the value readers and error wording that the
 * header's record codecs build on. Text enters through parse_json, which reduces a syntax error to
 * a short message with a line and column. Parsed values then go to the read functions, which
 * answer a mismatch with a ReadError instead of throwing. Those errors are built in layers:
 * describe_unexpected names the offending value, and invalid_type or invalid_value wraps it in a
 * sentence. The functions share no state.
 */
#include "codec/json.h"

#include <cmath>
#include <regex>

#include <fmt/format.h>

namespace quvix {

namespace {

// nlohmann reports "... parse error at line L, column C: syntax error while parsing X - <what>";
// keep the reader's own description of the fault and its position.
JsonError parse_error_from(const nlohmann::json::parse_error& e, std::string_view text) {
    std::string what = e.what();
    std::size_t line = 1, column = 0;
    // Count the position from the byte offset so it does not depend on the message form.
    std::size_t offset = e.byte == 0 ? 0 : e.byte - 1;
    // Columns count bytes, so a two-byte UTF-8 character moves the column by two.
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    // Steps onto the offending byte to make the column 1-based: in "[1,x" three bytes precede the
    // x, giving column 4. At the end of input there is no such byte, so "[1," stays at column 3;
    // empty text still reports column 1.
    if (offset < text.size() || offset == 0) ++column;
    std::string message = what;
    // Cuts at the first ": ", which ends the library's own prefix with its exception id and
    // position.
    if (auto pos = what.find(": "); pos != std::string::npos) message = what.substr(pos + 2);
    // Blank text is tested first, whatever the library said about it. Further down, "expected end
    // of input" wins over "invalid literal", because a message can hold both when a bad word
    // follows a complete value.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
        message = "EOF while parsing a value";
    else if (message.find("unexpected end of input") != std::string::npos)
        message = "EOF while parsing a value";
    else if (message.find("syntax error while parsing value - invalid literal") != std::string::npos ||
             message.find("expected end of input") != std::string::npos)
        message = message.find("expected end of input") != std::string::npos ? "trailing characters" : "expected value";
    return JsonError{std::move(message), line, column};
}

} // namespace

std::expected<Json, JsonError> parse_json(std::string_view text) {
    try {
        // Syntax errors must be caught before std::exception, their base class. Other failures,
        // such as the out_of_range thrown for 1e999, have no byte offset and get position 0, 0.
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& e) {
        return std::unexpected(parse_error_from(e, text));
    } catch (const std::exception& e) {
        return std::unexpected(JsonError{e.what(), 0, 0});
    }
}

std::string to_json_compact(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_json_pretty(const Json& value) {
    // The replace handler matters here too: the default one throws on invalid UTF-8.
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace quvix

namespace quvix::codec {

std::string format_float_display(double value) {
    // Non-finite values leave early, since the last step would otherwise turn "inf" into "inf.0".
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Shortest round-trip digits, then laid out positionally (never in exponent form).
    std::string s = fmt::format("{}", value);
    auto e = s.find_first_of("eE");
    if (e != std::string::npos) {
        std::string mant = s.substr(0, e);
        // stoi accepts the sign, so both "+20" and "-07" work.
        int exp = std::stoi(s.substr(e + 1));
        // The sign is set aside so that it is not counted as a digit when the point is placed.
        bool neg = !mant.empty() && mant[0] == '-';
        if (neg) mant.erase(0, 1);
        std::string digits;
        int point = 0;
        auto dot = mant.find('.');
        if (dot == std::string::npos) {
            digits = mant;
            point = static_cast<int>(mant.size());
        } else {
            digits = mant.substr(0, dot) + mant.substr(dot + 1);
            point = static_cast<int>(dot);
        }
        // point is the number of digits before the decimal point, and may be negative. For 1.5e-07
        // the digits are "15" and point goes from 1 to -6, giving "0.00000015"; for 1e+20 it
        // becomes 21, so 20 zeros follow the "1".
        point += exp;
        std::string out;
        if (point <= 0) {
            out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
        } else if (point >= static_cast<int>(digits.size())) {
            out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
        } else {
            out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
        }
        s = (neg ? "-" : "") + out;
    }
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

namespace {
std::string escape_debug(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 2);
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}
} // namespace

std::string describe_unexpected(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", format_float_display(v.get<double>()));
    case Json::value_t::string: return "string \"" + escape_debug(v.get_ref<const std::string&>()) + "\"";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "unit";
    }
    return "unit";
}

std::string expected_names_list(std::span<const std::string_view> names) {
    if (names.empty()) return "there are no variants";
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

ReadError invalid_type(const Json& v, std::string_view expected) {
    return ReadError{fmt::format("invalid type: {}, expected {}", describe_unexpected(v), expected)};
}
// For a value of the right kind but outside the range: 300 read as u8 gives "invalid value:
// integer `300`, expected u8".
ReadError invalid_value(const Json& v, std::string_view expected) {
    return ReadError{fmt::format("invalid value: {}, expected {}", describe_unexpected(v), expected)};
}
ReadError missing_field(std::string_view key) { return ReadError{fmt::format("missing field `{}`", key)}; }
ReadError duplicate_field(std::string_view key) { return ReadError{fmt::format("duplicate field `{}`", key)}; }
ReadError unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    // Handled apart because the list text for no names is a whole clause and would not fit after
    // "expected".
    if (names.empty()) return ReadError{fmt::format("unknown variant `{}`, there are no variants", name)};
    return ReadError{fmt::format("unknown variant `{}`, expected {}", name, expected_names_list(names))};
}

ReadResult<bool> read_bool(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(invalid_type(v, "a boolean"));
}

ReadResult<std::string> read_string(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(invalid_type(v, "a string"));
}

ReadResult<double> read_f64(const Json& v) {
    if (v.is_number_float()) return v.get<double>();
    // Integers are accepted as well; beyond 2^53 the conversion may round.
    if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
    return std::unexpected(invalid_type(v, "f64"));
}

ReadResult<std::uint64_t> read_unsigned(const Json& v, std::uint64_t max, std::string_view expected) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n <= max) return n;
        return std::unexpected(invalid_value(v, expected));
    }
    // is_number_integer also holds for unsigned values, so this test has to come second. A parsed
    // -1 lands here as an invalid value, while 2.0 falls through as an invalid type.
    if (v.is_number_integer()) return std::unexpected(invalid_value(v, expected));
    return std::unexpected(invalid_type(v, expected));
}

ReadResult<std::int64_t> read_signed(const Json& v, std::int64_t min, std::int64_t max, std::string_view expected) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        // Compared as unsigned, because casting first would turn 2^63 into a negative number. This
        // relies on max not being negative.
        if (n <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n);
        return std::unexpected(invalid_value(v, expected));
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n >= min && n <= max) return n;
        return std::unexpected(invalid_value(v, expected));
    }
    return std::unexpected(invalid_type(v, expected));
}

} // namespace quvix::codec
