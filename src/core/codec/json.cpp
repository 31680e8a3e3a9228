/*
 * Reads C++ scalars out of JSON values and words the errors when a value does not fit. Scoped
 * guards set a thread-local source map and read mode, which decide both the wording and whether an
 * error can be tied to a place in the text. The scalar readers check the type, then the range, and
 * pass failures through at_value, which records the node. An error that leaves a reader without a
 * place can still get one from the enclosing list or record.
 */
#include "core/codec/json.h"
#include "core/codec/json_float.h"
#include "core/codec/json_source.h"

#include <cmath>
#include <set>

#include <fmt/format.h>

namespace quvix::core::codec {

namespace {
struct ReadContext {
    const detail::SourceMap* source = nullptr;
    ReadMode mode = ReadMode::Value;
};
thread_local ReadContext t_context;

bool reading_text() { return t_context.mode == ReadMode::Text; }
} // namespace

ReadMode current_read_mode() { return t_context.mode; }

// The lookup goes by address, so readers must hand on references into the parsed document; a copy
// of a value has no place in the text.
bool read_from_this_text(const Json& value) {
    return reading_text() && t_context.source && t_context.source->find(&value);
}

// Changes the mode only and leaves the source map installed. Under Value mode the map stays set,
// yet read_from_this_text answers false. Guards must end on the thread that made them, in reverse
// order.
ScopedReadMode::ScopedReadMode(ReadMode mode) : m_saved(t_context.mode) { t_context.mode = mode; }
ScopedReadMode::~ScopedReadMode() { t_context.mode = m_saved; }

namespace detail {
// The map is borrowed and must outlive the guard. Both fields are saved, so a text read nested in
// another read gives the outer one its own map and mode back.
ScopedSource::ScopedSource(const SourceMap* map) : m_saved(t_context.source), m_saved_mode(t_context.mode) {
    t_context.source = map;
    t_context.mode = ReadMode::Text;
}
ScopedSource::~ScopedSource() {
    t_context.source = m_saved;
    t_context.mode = m_saved_mode;
}
} // namespace detail

// The innermost place wins: once an anchor is set, calls further out leave it alone. The error
// keeps a bare pointer to `node`, so it must be used while the document is alive.
ReadError at_node(ReadError error, const Json& node, Anchor anchor, std::size_t entry) {
    // Only a value of the text has a place; an error about a value a reader made itself
    // is left for the enclosing list or record to place.
    if (error.anchor == Anchor::None && read_from_this_text(node)) {
        error.node = &node;
        error.anchor = anchor;
        error.entry = static_cast<std::uint32_t>(entry);
    }
    return error;
}

ReadError at_value(ReadError error, const Json& value) {
    // A reader of text consumes a scalar before judging it, but judges a list or an object
    // by its opening bracket.
    return at_node(std::move(error), value, value.is_array() || value.is_object() ? Anchor::Start : Anchor::End);
}

// Places a still unplaced error at the end of entry number `entry` of `container`.
ReadError within(ReadError error, const Json& container, std::size_t entry) {
    return at_node(std::move(error), container, Anchor::EntryEnd, entry);
}

// For an object listed in the source's `repeated`, the entries come from that list and m_object
// stays null; otherwise they come from the object itself. Value mode uses the object even while a
// map is installed.
ObjectEntries::ObjectEntries(const Json& object) : m_object(&object) {
    if (const auto* source = t_context.source;
        source && t_context.mode != ReadMode::Value && !source->repeated.empty()) {
        if (auto it = source->repeated.find(&object); it != source->repeated.end()) {
            m_object = nullptr;
            m_list = it->second;
        }
    }
}

// A repeated key keeps its first position and takes the last value: a=1, b=2, a=3 gives a=3, b=2.
// Appending straight to the container skips the object's own duplicate check, so m_index must know
// each key; adding members by another route would break it.
void ObjectBuilder::set(std::string_view key, Json value) {
    auto& slots = static_cast<Json::object_t::Container&>(*m_object.get_ptr<Json::object_t*>());
    auto [it, inserted] = m_index.try_emplace(key, slots.size());
    if (inserted)
        slots.emplace_back(std::string(key), std::move(value));
    else
        slots[it->second].second = std::move(value);
}

std::string format_float_display(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The shortest round-trip digits, laid out positionally (never in exponent form).
    detail::ShortestDecimal d = detail::shortest_decimal(value);
    std::string out = d.negative ? "-" : "";
    const int length = static_cast<int>(d.digits.size());
    // With digits "125" and exponent -3, `point` is -2 and the result is "0.00125"; "12345" and 3
    // give "1234.5"; "15" and 3 give "1500", which gets ".0" at the end so that it still reads as
    // a float.
    const int point = d.exponent + 1; // digits before the decimal point
    if (value == 0) {
        out += "0";
    } else if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += d.digits;
    } else if (point >= length) {
        out += d.digits;
        out.append(static_cast<std::size_t>(point - length), '0');
    } else {
        out += d.digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(point));
    }
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

std::string describe_unexpected(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float:
        return fmt::format("floating point `{}`", format_float_display(v.get<double>()));
    case Json::value_t::string:
        // without_quoted_values looks for the word `string` followed by a space and a quote to
        // blank out refused text, so this wording and that search must change together.
        return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
        return "byte array";
    case Json::value_t::discarded:
        return "unit";
    }
    return "unit";
}

// Two names read "`a` or `b`", three read "one of `a`, `b`, `c`".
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
    return at_value(ReadError{fmt::format("invalid type: {}, expected {}", describe_unexpected(v), expected)}, v);
}
ReadError invalid_value(const Json& v, std::string_view expected) {
    return at_value(ReadError{fmt::format("invalid value: {}, expected {}", describe_unexpected(v), expected)}, v);
}
// This error and the three below carry no node, since only a name is known here; a caller that
// holds the value has to place them.
ReadError missing_field(std::string_view key) { return ReadError{fmt::format("missing field `{}`", key)}; }
ReadError duplicate_field(std::string_view key) { return ReadError{fmt::format("duplicate field `{}`", key)}; }
ReadError unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    if (names.empty()) return ReadError{fmt::format("unknown variant `{}`, there are no variants", name)};
    return ReadError{fmt::format("unknown variant `{}`, expected {}", name, expected_names_list(names))};
}

ReadError unknown_field(std::string_view key, std::span<const std::string_view> names) {
    if (names.empty()) return ReadError{fmt::format("unknown field `{}`, there are no fields", key)};
    return ReadError{fmt::format("unknown field `{}`, expected {}", key, expected_names_list(names))};
}

// `read` is the number of elements consumed and must be below array.size(), because array[read] is
// the first surplus one. With 2 of 3 read, Text mode points at array[2], Content mode says
// "invalid length 3, expected 2 elements in sequence", and the remaining cases, including an array
// not from the text, use the last message.
ReadError too_many_elements(const Json& array, std::size_t read) {
    switch (current_read_mode()) {
    case ReadMode::Text:
        // A reader of text stops at the first element it has no use for.
        if (read_from_this_text(array)) return at_node(ReadError{"trailing characters"}, array[read], Anchor::Peek);
        break;
    case ReadMode::Content:
        return ReadError{fmt::format("invalid length {}, expected {} element{} in sequence", array.size(), read,
                                     read == 1 ? "" : "s")};
    case ReadMode::Value:
        break;
    }
    return ReadError{fmt::format("invalid length {}, expected fewer elements in array", array.size())};
}

namespace detail {
// An empty object is faulted at its closing bracket, one with several entries after its first,
// where a single-key map should have ended.
ReadError enum_map_size_error(const Json& object, std::size_t entries) {
    if (read_from_this_text(object))
        return at_node(ReadError{"expected value"}, object, entries == 0 ? Anchor::Close : Anchor::EntryEnd, 0);
    return ReadError{"invalid value: map, expected map with a single key"};
}
ReadError enum_expected_value(const Json& value) { return at_node(ReadError{"expected value"}, value, Anchor::Peek); }
} // namespace detail

// Nothing is converted: 1, "true" and null are all refused.
ReadResult<bool> read_bool(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(invalid_type(v, "a boolean"));
}

ReadResult<std::string> read_string(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    // Text with a lone surrogate has no valid UTF-8 form and arrives as a binary value with this
    // subtype; without the check it would be reported as a byte array.
    if (v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == detail::kLoneSurrogateText)
        return std::unexpected(at_value(ReadError{"lone surrogate in hex escape"}, v));
    return std::unexpected(invalid_type(v, "a string"));
}

ReadResult<double> read_f64(const Json& v) {
    if (v.is_number_float()) return v.get<double>();
    // Integers are accepted, but beyond 2^53 they may round: 9007199254740993 becomes
    // 9007199254740992.
    if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
    return std::unexpected(invalid_type(v, "f64"));
}

ReadResult<std::uint64_t> read_unsigned(const Json& v, std::uint64_t max, std::string_view expected) {
    // The unsigned test must come first, because is_number_integer is also true for unsigned
    // values; read the other way, 18446744073709551615 would turn into -1.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n <= max) return n;
        return std::unexpected(invalid_value(v, expected));
    }
    if (v.is_number_integer()) {
        // Values built in code hold small integers as signed even when not negative.
        auto n = v.get<std::int64_t>();
        // The sign is checked before the cast, or -1 would become the largest 64-bit value and
        // pass when `max` is that large.
        if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
        return std::unexpected(invalid_value(v, expected));
    }
    return std::unexpected(invalid_type(v, expected));
}

// A number outside the range is an invalid value, a float such as 1.0 an invalid type.
ReadResult<std::int64_t> read_signed(const Json& v, std::int64_t min, std::int64_t max, std::string_view expected) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        // Needs `max` not negative, as it is cast to unsigned; `min` is not compared here, which
        // is right only while it is zero or less.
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

} // namespace quvix::core::codec
