#pragma once
// JSON values and the rules every record reader follows: the exact reading-error texts,
// value readers for the field types, record codecs (fields in declaration order, aliases,
// absent/null handling, array form, extras) and enumerations read by name.

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace quvix {

// The JSON value type: objects keep their keys in insertion order, which is the
// member order on the wire.
using Json = nlohmann::ordered_json;

} // namespace quvix

// The value type's members are compiled once, in core/codec/json_instance.cpp: every other
// file uses them without instantiating and compiling them again, which was a large part of
// the time each source batch and test batch took to build. Member templates (constructors
// from other types, get<T>) are still instantiated where they are used.
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
// The same for the reader and writer classes behind it: parse() of a string or of a
// character range, and dump(). Their member templates follow the value type's rule.
extern template class nlohmann::detail::serializer<quvix::Json>;
extern template class nlohmann::detail::lexer<quvix::Json, nlohmann::detail::iterator_input_adapter<const char*>>;
extern template class nlohmann::detail::lexer<quvix::Json,
                                              nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
extern template class nlohmann::detail::parser<quvix::Json, nlohmann::detail::iterator_input_adapter<const char*>>;
extern template class nlohmann::detail::parser<quvix::Json,
                                               nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
extern template class nlohmann::detail::json_sax_dom_parser<quvix::Json>;
extern template class nlohmann::detail::json_sax_dom_callback_parser<quvix::Json>;
// nlohmann's default value type (std::map objects), which the session-log readers and their
// tests use for lines whose key order does not matter, follows the same rule.
extern template class nlohmann::basic_json<>;
extern template class nlohmann::detail::serializer<nlohmann::json>;
extern template class nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;
extern template class nlohmann::detail::lexer<nlohmann::json,
                                              nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
extern template class nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;
extern template class nlohmann::detail::parser<nlohmann::json,
                                               nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
extern template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
extern template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;

namespace quvix {

// Parses JSON text. A syntax error carries the reader's message and its place ("expected
// `,` or `}`", line 3, column 7; the column counts bytes and is 0 before the first byte of
// a line). A repeated key keeps its first place and its last value.
std::expected<Json, JsonError> parse_json(std::string_view text);
// The same for a document whose members are picked out one by one: a member nobody reads may
// hold any well-formed value. A number beyond the range of a double becomes an infinity and a
// text with a lone surrogate escape a byte array, so a reader that wants a number or a text
// there still finds none.
std::expected<Json, JsonError> parse_json_keeping_any_value(std::string_view text);
// Compact JSON (no whitespace), non-ASCII written as itself, floats in their shortest
// round-trip form ("1.0", "1e20"), non-finite floats as null. Ill-formed UTF-8 in a string
// is replaced rather than failing the write.
std::string to_json_compact(const Json& value);
// A value that stands for JSON text written elsewhere: the writers above copy its text as it
// is. A large answer is serialised once, straight into text, instead of first being built
// as a tree of values that only gets written out.
Json raw_json_text(std::string_view text);
Json raw_json_text(std::string&& text);
Json raw_json_text(const char* text);
bool is_raw_json_text(const Json& value);
// The compact text of a value given up: raw text is moved out as it is, anything else written.
std::string take_json_text(Json&& value);
// Pretty JSON with two-space indentation, as the application's own files are written.
std::string to_json_pretty(const Json& value);

} // namespace quvix

namespace quvix::core::codec {

// Where a reading error lies in the value it came from. A read from a parsed value ignores
// this; a read from JSON text turns it into the line and column the text reader would
// report (see read_from_text). `node` is only compared, never dereferenced.
enum class Anchor : std::uint8_t {
    None,     // no place of its own: the enclosing list, map or record supplies one
    Start,    // before the value's first character
    End,      // after the value's last character
    Peek,     // at the value's first character
    Close,    // at the value's closing bracket
    KeyEnd,   // after the key of entry `entry`
    KeyEndWs, // after the key of entry `entry` and the blanks that follow it
    EntryEnd, // after entry `entry`'s value, as a list or object reader leaves it on failure
};

// One reading error: a message (its whole display text) and, for reads from text, where
// it lies.
struct ReadError {
    std::string message;
    const Json* node = nullptr;
    Anchor anchor = Anchor::None;
    std::uint32_t entry = 0;

    ReadError() = default;
    ReadError(std::string text) : message(std::move(text)) {}
    ReadError(const char* text) : message(text) {}
    // Two errors are the same error when they say the same thing.
    bool operator==(const ReadError& other) const { return message == other.message; }
};

template <class T> using ReadResult = std::expected<T, ReadError>;

// How the current read sees its input. Readers of parsed values (commands, columns) run
// in Value mode. A read from JSON text runs in Text mode: errors get positions, a repeated
// key is seen, and a few texts differ (an enumeration given a number is a syntax error, an
// over-long array form leaves "trailing characters"). The variant content of tagged and
// untagged enumerations is read in Content mode: no positions, and an over-long array form
// reads "expected M elements in sequence".
enum class ReadMode : std::uint8_t { Value, Text, Content };

ReadMode current_read_mode();
// True when `value` is a value of the JSON text being read in Text mode (not one a reader
// made or parsed itself on the way, which reads by the rules of parsed values).
bool read_from_this_text(const Json& value);

// Switches the mode for the current thread until the end of the scope.
class ScopedReadMode {
  public:
    explicit ScopedReadMode(ReadMode mode);
    ~ScopedReadMode();
    ScopedReadMode(const ScopedReadMode&) = delete;
    ScopedReadMode& operator=(const ScopedReadMode&) = delete;

  private:
    ReadMode m_saved;
};

// Gives `error` a place when it has none and the read is from text. `at_value` places an
// error about `value` itself (after a scalar, before a list or object); `within` places an
// error that came out of entry `entry` of the list or object `container`.
ReadError at_value(ReadError error, const Json& value);
ReadError at_node(ReadError error, const Json& node, Anchor anchor, std::size_t entry = 0);
ReadError within(ReadError error, const Json& container, std::size_t entry);

// One entry of an object as read: its key and its value.
struct JsonEntry {
    std::string_view key;
    const Json* value = nullptr;
};

// The entries of an object in the order they were read. For an object parsed from text by
// read_from_text, a key written twice appears twice (the object itself keeps only the last
// value); for every other object these are simply its entries.
class ObjectEntries {
  public:
    explicit ObjectEntries(const Json& object);
    explicit ObjectEntries(std::span<const JsonEntry> entries) : m_list(entries) {}

    std::size_t size() const { return m_object ? m_object->size() : m_list.size(); }
    JsonEntry operator[](std::size_t i) const {
        if (m_object) {
            const auto& slot =
                static_cast<const Json::object_t::Container&>(*m_object->get_ptr<const Json::object_t*>())[i];
            return JsonEntry{slot.first, &slot.second};
        }
        return m_list[i];
    }

  private:
    const Json* m_object = nullptr;
    std::span<const JsonEntry> m_list;
};

// Builds an object entry by entry in time linear in the entries. Assigning by key to an
// ordered object looks the key up by a linear scan, so a large object built that way takes
// time growing with the square of its size. As with assignment, a key set twice keeps its
// first place and takes the last value. The key texts handed to `set` must outlive the
// builder (they are indexed, not copied).
class ObjectBuilder {
  public:
    void set(std::string_view key, Json value);
    Json take() { return std::move(m_object); }

  private:
    Json m_object = Json::object();
    std::unordered_map<std::string_view, std::size_t> m_index;
};

// {unexpected}: how an offending value is described in messages.
std::string describe_unexpected(const Json& value);
// A float in the shortest form that reads back to the same number, always with a
// decimal point for integral values ("2.0"), never in exponent form.
std::string format_float_display(double value);
// {list}: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names_list(std::span<const std::string_view> names);

// Messages about a value are placed at that value when the read is from text.
ReadError invalid_type(const Json& value, std::string_view expected);
ReadError invalid_value(const Json& value, std::string_view expected);
ReadError missing_field(std::string_view key);
ReadError duplicate_field(std::string_view key);
ReadError unknown_variant(std::string_view name, std::span<const std::string_view> names);
ReadError unknown_field(std::string_view key, std::span<const std::string_view> names);
// "invalid length N, expected fewer elements in array" / "expected M elements in sequence"
// for an array with elements left over after `read` of them were used.
ReadError too_many_elements(const Json& array, std::size_t read);

// ---- value readers ---------------------------------------------------------------

ReadResult<bool> read_bool(const Json& v);
ReadResult<std::string> read_string(const Json& v);
ReadResult<double> read_f64(const Json& v);
// Integers: only JSON integers in range; `expected` is the width's name ("u32", "usize" ...).
ReadResult<std::uint64_t> read_unsigned(const Json& v, std::uint64_t max, std::string_view expected);
ReadResult<std::int64_t> read_signed(const Json& v, std::int64_t min, std::int64_t max, std::string_view expected);

template <class T>
struct Codec; // specialised per type: static ReadResult<T> read(const Json&); static Json write(const T&)

template <> struct Codec<bool> {
    static ReadResult<bool> read(const Json& v) { return read_bool(v); }
    static Json write(bool b) { return b; }
};
template <> struct Codec<std::string> {
    static ReadResult<std::string> read(const Json& v) { return read_string(v); }
    static Json write(const std::string& s) { return s; }
};
template <> struct Codec<double> {
    static ReadResult<double> read(const Json& v) { return read_f64(v); }
    static Json write(double d) { return d; }
};
template <> struct Codec<Json> {
    static ReadResult<Json> read(const Json& v) { return v; }
    static Json write(const Json& v) { return v; }
};

// The width's name in messages, by size and sign (so `unsigned long long` is "u64" too).
template <class Int> constexpr std::string_view integer_name() {
    constexpr std::string_view unsigned_names[] = {"u8", "u16", "u32", "u64"};
    constexpr std::string_view signed_names[] = {"i8", "i16", "i32", "i64"};
    constexpr std::size_t index = sizeof(Int) == 1 ? 0 : sizeof(Int) == 2 ? 1 : sizeof(Int) == 4 ? 2 : 3;
    return std::is_unsigned_v<Int> ? unsigned_names[index] : signed_names[index];
}

template <class Int>
requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>) struct Codec<Int> {
    static ReadResult<Int> read(const Json& v) { return read_as(v, integer_name<Int>()); }
    static ReadResult<Int> read_as(const Json& v, std::string_view expected) {
        if constexpr (std::is_unsigned_v<Int>) {
            auto r = read_unsigned(v, std::numeric_limits<Int>::max(), expected);
            if (!r) return std::unexpected(r.error());
            return static_cast<Int>(*r);
        } else {
            auto r = read_signed(v, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(), expected);
            if (!r) return std::unexpected(r.error());
            return static_cast<Int>(*r);
        }
    }
    static Json write(Int i) { return i; }
};

// `usize`: a 64-bit size whose messages say "usize".
struct Usize {
    std::uint64_t value = 0;
    bool operator==(const Usize&) const = default;
};
template <> struct Codec<Usize> {
    static ReadResult<Usize> read(const Json& v) {
        auto r = read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "usize");
        if (!r) return std::unexpected(r.error());
        return Usize{*r};
    }
    static Json write(Usize u) { return u.value; }
};

template <class T> struct Codec<std::optional<T>> {
    static ReadResult<std::optional<T>> read(const Json& v) {
        if (v.is_null()) return std::optional<T>{};
        auto r = Codec<T>::read(v);
        if (!r) return std::unexpected(r.error());
        return std::optional<T>(std::move(*r));
    }
    static Json write(const std::optional<T>& o) { return o ? Codec<T>::write(*o) : Json(nullptr); }
};

template <class T> struct Codec<std::vector<T>> {
    static ReadResult<std::vector<T>> read(const Json& v) {
        if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        std::size_t index = 0;
        for (const auto& e : v) {
            auto r = Codec<T>::read(e);
            if (!r) return std::unexpected(within(std::move(r).error(), v, index));
            out.push_back(std::move(*r));
            ++index;
        }
        return out;
    }
    static Json write(const std::vector<T>& list) {
        Json a = Json::array();
        for (const auto& e : list) a.push_back(Codec<T>::write(e));
        return a;
    }
};

// A map from text to X kept in ascending byte order of the key.
template <class T> struct Codec<std::map<std::string, T>> {
    static ReadResult<std::map<std::string, T>> read(const Json& v) {
        if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
        std::map<std::string, T> out;
        ObjectEntries entries(v);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            auto entry = entries[i];
            auto r = Codec<T>::read(*entry.value);
            if (!r) return std::unexpected(within(std::move(r).error(), v, i));
            out.insert_or_assign(std::string(entry.key), std::move(*r));
        }
        return out;
    }
    static Json write(const std::map<std::string, T>& m) {
        // The keys of a map are unique, so each entry goes straight to the end.
        Json o = Json::object();
        auto& slots = static_cast<Json::object_t::Container&>(*o.get_ptr<Json::object_t*>());
        slots.reserve(m.size());
        for (const auto& [k, e] : m) slots.emplace_back(k, Codec<T>::write(e));
        return o;
    }
};

// A map from text to X that keeps the object's own order.
template <class T> struct OrderedMap {
    std::vector<std::pair<std::string, T>> entries;
    bool operator==(const OrderedMap&) const = default;
};
template <class T> struct Codec<OrderedMap<T>> {
    static ReadResult<OrderedMap<T>> read(const Json& v) {
        if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
        OrderedMap<T> out;
        std::size_t index = 0;
        for (auto it = v.begin(); it != v.end(); ++it, ++index) {
            auto r = Codec<T>::read(it.value());
            if (!r) return std::unexpected(within(std::move(r).error(), v, index));
            out.entries.emplace_back(it.key(), std::move(*r));
        }
        return out;
    }
    static Json write(const OrderedMap<T>& m) {
        ObjectBuilder o;
        for (const auto& [k, e] : m.entries) o.set(k, Codec<T>::write(e));
        return o.take();
    }
};

// ---- enumerations read by name -----------------------------------------------------

template <class E> struct EnumName {
    E value;
    std::string_view name;                      // the written name
    std::vector<std::string_view> alternatives; // further names accepted on reading
};

namespace detail {
// An object given for an enumeration read by name that does not hold exactly one entry.
// (From text the reader stops at the first entry and reports the brace or comma it finds.)
ReadError enum_map_size_error(const Json& object, std::size_t entries);
// From text, a value that is neither a string nor an object is a syntax error.
ReadError enum_expected_value(const Json& value);
} // namespace detail

// An enumeration whose variants carry no content, written as its name. Reading accepts a
// string, or an object of one entry whose key is the name and whose value is null.
template <class E> class EnumCodec {
  public:
    explicit EnumCodec(std::vector<EnumName<E>> names) : m_names(std::move(names)) {
        for (const auto& n : m_names) {
            m_all.push_back(n.name);
            for (auto a : n.alternatives) m_all.push_back(a);
        }
    }

    ReadResult<E> read(const Json& v) const {
        if (v.is_string()) {
            auto r = by_name(v.get_ref<const std::string&>());
            if (!r) return std::unexpected(at_node(std::move(r).error(), v, Anchor::End));
            return r;
        }
        if (v.is_object()) {
            // A reader of text looks at the first entry before it finds out there are more.
            const bool text = read_from_this_text(v);
            ObjectEntries entries(v);
            if (entries.size() == 0 || (!text && entries.size() != 1))
                return std::unexpected(detail::enum_map_size_error(v, entries.size()));
            auto first = entries[0];
            auto r = by_name(first.key);
            if (!r) return std::unexpected(at_node(std::move(r).error(), v, Anchor::KeyEnd, 0));
            if (!first.value->is_null()) return std::unexpected(invalid_type(*first.value, "unit"));
            if (entries.size() != 1) return std::unexpected(detail::enum_map_size_error(v, entries.size()));
            return r;
        }
        if (read_from_this_text(v)) return std::unexpected(detail::enum_expected_value(v));
        return std::unexpected(invalid_type(v, "string or map"));
    }

    Json write(E e) const { return std::string(name(e)); }

    std::string_view name(E e) const {
        for (const auto& n : m_names)
            if (n.value == e) return n.name;
        return {};
    }

    ReadResult<E> by_name(std::string_view s) const {
        for (const auto& n : m_names) {
            if (n.name == s) return n.value;
            for (auto a : n.alternatives)
                if (a == s) return n.value;
        }
        return std::unexpected(unknown_variant(s, m_all));
    }

    std::span<const std::string_view> accepted_names() const { return m_all; }

  private:
    std::vector<EnumName<E>> m_names;
    std::vector<std::string_view> m_all;
};

// ---- records ---------------------------------------------------------------------

// When a field's key is left out on writing.
enum class Omit : std::uint8_t { Never, IfNone, IfEmpty, IfFalse };

// How a field is settled when its key is absent.
enum class Presence : std::uint8_t { Required, Optional, Defaulted, Skipped };

namespace detail {
// Values the owned form of a record can take over instead of copying.
template <class T> struct Takes : std::false_type {};
template <> struct Takes<std::string> : std::true_type {};
template <> struct Takes<Json> : std::true_type {};
template <class T> struct Takes<std::optional<T>> : Takes<T> {};
template <class T> struct Takes<std::vector<T>> : Takes<T> {};
template <class T> constexpr bool takes_value = Takes<T>::value;

// Reads `v` as Codec<T> reads it, with the same errors, moving its strings and nested values
// out of it.
template <class T> ReadResult<T> take_value(Json& v) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return Codec<T>::read(v);
        return std::move(v.get_ref<std::string&>());
    } else if constexpr (std::is_same_v<T, Json>) {
        return std::move(v);
    } else if constexpr (requires { typename T::value_type; } &&
                         std::is_same_v<T, std::optional<typename T::value_type>>) {
        if (v.is_null()) return T{};
        auto r = take_value<typename T::value_type>(v);
        if (!r) return std::unexpected(r.error());
        return T(std::move(*r));
    } else {
        static_assert(std::is_same_v<T, std::vector<typename T::value_type>>);
        if (!v.is_array()) return Codec<T>::read(v);
        T out;
        out.reserve(v.size());
        for (std::size_t index = 0; index < v.size(); ++index) {
            auto r = take_value<typename T::value_type>(v[index]);
            if (!r) return std::unexpected(within(std::move(r).error(), v, index));
            out.push_back(std::move(*r));
        }
        return out;
    }
}

// The part of a record codec that does not depend on the record's type: the field table
// and the reading and writing rules. It is compiled once (codec/record_codec.cpp) instead
// of once per record type in every file that declares a codec; records reach it as
// untyped pointers, and RecordCodec<R> below does the creating and the casts.
class RecordCodecCore {
  public:
    using FieldReader = std::function<std::optional<ReadError>(void*, const Json&)>;
    using FieldWriter = std::function<std::optional<Json>(const void*)>; // nullopt: key left out
    using FieldDefault = std::function<void(void*)>;
    using ExtrasField = std::function<Json&(void*)>;
    // The owned form's reader of a field: reads as FieldReader does, moving the value's
    // strings and nested values into the record instead of copying them.
    using FieldTaker = std::function<std::optional<ReadError>(void*, Json&)>;

    explicit RecordCodecCore(std::string name);

    const std::string& name() const { return m_name; }
    const std::string& expecting() const { return m_expecting; }
    void struct_variant();
    void strict() { m_strict = true; }
    void add(std::string key, std::vector<std::string> aliases, Presence presence, bool has_default, FieldReader reader,
             FieldWriter writer, FieldDefault on_absent, FieldTaker taker = nullptr);
    void extras(ExtrasField field);
    bool has_extras() const { return static_cast<bool>(m_extras); }

    // Fill `out`, a value-initialised record; an error leaves it half-filled. `owned`: the
    // values are the caller's to give up (a value handed over as Json&&), and fields that
    // can take theirs do so instead of copying.
    std::optional<ReadError> read_entries(const ObjectEntries& entries, const Json* object, void* out,
                                          bool owned = false) const;
    std::optional<ReadError> read_sequence(const Json& v, std::size_t first, void* out, bool owned = false) const;
    Json write(const void* record) const;

  private:
    struct Field {
        std::string key;
        std::vector<std::string> aliases;
        Presence presence;
        bool has_default;
        FieldReader reader;
        FieldWriter writer;
        FieldDefault on_absent;
        FieldTaker taker; // none: the owned form reads this field as the borrowed one does
    };

    std::vector<std::string_view> field_names() const;
    int find_field(std::string_view key) const;
    std::string fmt_invalid_length(std::size_t index, std::size_t count) const;

    std::string m_name;
    std::string m_expecting;
    std::vector<Field> m_fields;
    bool m_strict = false;
    ExtrasField m_extras; // the extras field, when the record has one
    std::size_t m_extras_index = 0;
};
} // namespace detail

// Reads and writes one record type R: its fields in declaration order, each with a key,
// aliases, a presence rule and a value reader. Reading follows the common rules: unknown
// keys skipped (or kept in the extras field, or refused by a strict record), duplicates
// refused, the first missing required field reported after every entry read, and the
// positional array form.
template <class R> class RecordCodec {
  public:
    using FieldReader = std::function<std::optional<ReadError>(R&, const Json&)>;
    using FieldWriter = std::function<std::optional<Json>(const R&)>; // nullopt: key left out
    using FieldDefault = std::function<void(R&)>;

    explicit RecordCodec(std::string name) : m_core(std::move(name)) {}

    const std::string& name() const { return m_core.name(); }
    // The record's name as messages print it: "struct X", or "struct variant X::Y".
    const std::string& expecting() const { return m_core.expecting(); }

    // The record is the variant `name` ("X::Y") of an internally tagged enumeration.
    RecordCodec& struct_variant() {
        m_core.struct_variant();
        return *this;
    }

    // A record that refuses keys it does not declare ("unknown field `k`, expected ...").
    RecordCodec& strict() {
        m_core.strict();
        return *this;
    }

    // A field read with Codec<T>.
    template <class T> RecordCodec& required(std::string key, T R::*member, std::vector<std::string> aliases = {}) {
        m_core.add(std::move(key), std::move(aliases), Presence::Required, false, reader_for(member),
                   writer_for(member, Omit::Never), nullptr, taker_for(member));
        return *this;
    }

    // Optional: absent or null gives no value; the array form needs its place (an array that
    // ends before it fails).
    template <class T>
    RecordCodec& optional(std::string key, std::optional<T> R::*member, Omit omit = Omit::Never,
                          std::vector<std::string> aliases = {}) {
        m_core.add(
            std::move(key), std::move(aliases), Presence::Optional, false, reader_for(member), writer_for(member, omit),
            [member](void* r) { static_cast<R*>(r)->*member = std::nullopt; }, taker_for(member));
        return *this;
    }

    // Optional with a stated default of none: read as `optional`, and an array form that ends
    // before the field leaves it empty instead of failing, as a defaulted field would.
    template <class T>
    RecordCodec& optional_defaulted(std::string key, std::optional<T> R::*member, Omit omit = Omit::Never,
                                    std::vector<std::string> aliases = {}) {
        m_core.add(
            std::move(key), std::move(aliases), Presence::Optional, true, reader_for(member), writer_for(member, omit),
            [member](void* r) { static_cast<R*>(r)->*member = std::nullopt; }, taker_for(member));
        return *this;
    }

    // Defaulted: an absent key gives `def`; a present null is read with the type's rules.
    template <class T>
    RecordCodec& defaulted(std::string key, T R::*member, T def = T{}, Omit omit = Omit::Never,
                           std::vector<std::string> aliases = {}) {
        m_core.add(
            std::move(key), std::move(aliases), Presence::Defaulted, true, reader_for(member), writer_for(member, omit),
            [member, def](void* r) { static_cast<R*>(r)->*member = def; }, taker_for(member));
        return *this;
    }

    // A field with its own reader and writer (special readers of a record's Part).
    RecordCodec& custom(std::string key, Presence presence, FieldReader reader, FieldWriter writer,
                        FieldDefault on_absent = nullptr, std::vector<std::string> aliases = {},
                        bool has_stated_default = false) {
        detail::RecordCodecCore::FieldReader untyped_reader;
        if (reader)
            untyped_reader = [reader = std::move(reader)](void* r, const Json& v) {
                return reader(*static_cast<R*>(r), v);
            };
        detail::RecordCodecCore::FieldWriter untyped_writer;
        if (writer)
            untyped_writer = [writer = std::move(writer)](const void* r) { return writer(*static_cast<const R*>(r)); };
        detail::RecordCodecCore::FieldDefault untyped_default;
        if (on_absent)
            untyped_default = [on_absent = std::move(on_absent)](void* r) { on_absent(*static_cast<R*>(r)); };
        m_core.add(std::move(key), std::move(aliases), presence, has_stated_default || presence == Presence::Defaulted,
                   std::move(untyped_reader), std::move(untyped_writer), std::move(untyped_default));
        return *this;
    }

    // The catch-all of a record that keeps every key it does not declare, in document
    // order, written back at this place among the declared keys.
    RecordCodec& extras(Json R::*member) {
        m_core.extras([member](void* r) -> Json& { return static_cast<R*>(r)->*member; });
        return *this;
    }

    bool has_extras() const { return m_core.has_extras(); }

    // The borrowed form: the caller keeps `v`, and the record copies what it holds.
    ReadResult<R> read(const Json& v) const { return read_form(v, false); }

    // The owned form, for a value the caller hands over (a file or a column just parsed): the
    // same rules and errors, with strings and nested values moved into the record. `v` is
    // left with those values taken (its shape and places stay, for an error's position).
    ReadResult<R> read(Json&& v) const { return read_form(v, true); }

    // Reads the record from entries (an object's, or those left beside a tag). `object`
    // is the object they came from, for placing errors; null when they were gathered.
    ReadResult<R> read_entries(const ObjectEntries& entries, const Json* object, bool owned = false) const {
        R out{};
        if (auto error = m_core.read_entries(entries, object, &out, owned)) return std::unexpected(std::move(*error));
        return out;
    }

    // Reads the array form from the elements of `v` starting at `first` (1 after the tag
    // of an internally tagged enumeration).
    ReadResult<R> read_sequence(const Json& v, std::size_t first, bool owned = false) const {
        R out{};
        if (auto error = m_core.read_sequence(v, first, &out, owned)) return std::unexpected(std::move(*error));
        return out;
    }

    Json write(const R& r) const { return m_core.write(&r); }

  private:
    ReadResult<R> read_form(const Json& v, bool owned) const {
        if (v.is_object()) return read_entries(ObjectEntries(v), &v, owned);
        if (v.is_array() && !m_core.has_extras()) return read_sequence(v, 0, owned);
        return std::unexpected(invalid_type(v, m_core.expecting()));
    }

    // Only the fields whose values can be taken without a copy get a taker: texts, JSON
    // values, and the optional forms and lists of those.
    template <class T> static detail::RecordCodecCore::FieldTaker taker_for(T R::*member) {
        if constexpr (detail::takes_value<T>) {
            return [member](void* r, Json& v) -> std::optional<ReadError> {
                auto res = detail::take_value<T>(v);
                if (!res) return std::move(res).error();
                static_cast<R*>(r)->*member = std::move(*res);
                return std::nullopt;
            };
        } else {
            return nullptr;
        }
    }

    template <class T> static detail::RecordCodecCore::FieldReader reader_for(T R::*member) {
        return [member](void* r, const Json& v) -> std::optional<ReadError> {
            auto res = Codec<T>::read(v);
            if (!res) return std::move(res).error();
            static_cast<R*>(r)->*member = std::move(*res);
            return std::nullopt;
        };
    }

    template <class T> static detail::RecordCodecCore::FieldWriter writer_for(T R::*member, Omit omit) {
        return [member, omit](const void* r) -> std::optional<Json> {
            const T& value = static_cast<const R*>(r)->*member;
            if constexpr (requires { value.has_value(); }) {
                if ((omit == Omit::IfNone || omit == Omit::IfEmpty) && !value.has_value()) return std::nullopt;
            }
            if constexpr (requires { value.empty(); }) {
                if (omit == Omit::IfEmpty && value.empty()) return std::nullopt;
            }
            if constexpr (std::is_same_v<T, bool>) {
                if (omit == Omit::IfFalse && !value) return std::nullopt;
            }
            return Codec<T>::write(value);
        };
    }

    detail::RecordCodecCore m_core;
};

// ---- reading from JSON text ---------------------------------------------------------

namespace detail {
class SourceMap;
// A text parsed with the places of its values kept, for reading records with positions.
struct LocatedJson {
    std::unique_ptr<Json> value; // on the heap: the places are keyed by node address
    std::unique_ptr<SourceMap> map;
    // "trailing characters" after the value: reported only when the value reads cleanly,
    // as a reader that stops at the end of the value would.
    std::optional<JsonError> trailing;
    LocatedJson();
    LocatedJson(LocatedJson&&) noexcept;
    LocatedJson& operator=(LocatedJson&&) noexcept;
    ~LocatedJson();
};
// What a reader that skips members meets in them: refused where it stands, or kept in a form
// the reader refuses where it reads it (a member it skips may hold any well-formed value): a
// number beyond the range of a double becomes an infinity, a text with a lone surrogate escape
// a byte array.
enum class SkippedValues { Refused, Readable };
// The subtype of the byte array a text with a lone surrogate escape becomes.
inline constexpr std::uint8_t kLoneSurrogateText = 0xD8;
std::expected<LocatedJson, JsonError> parse_located(std::string_view text,
                                                    SkippedValues skipped = SkippedValues::Refused);
// Turns a reading error into the reader's error, with the line and column of its place.
JsonError place_error(const ReadError& error, const LocatedJson& located);

// Makes the source map visible to readers on this thread while a text is read.
class ScopedSource {
  public:
    explicit ScopedSource(const SourceMap* map);
    ~ScopedSource();
    ScopedSource(const ScopedSource&) = delete;
    ScopedSource& operator=(const ScopedSource&) = delete;

  private:
    const SourceMap* m_saved;
    ReadMode m_saved_mode;
};
} // namespace detail

// Reads JSON text into a value of T with `reader` (a function of const Json& returning a
// ReadResult), as one pass: syntax errors and reading errors both become a JsonError with
// the line and column where a streaming reader would have stopped ("missing field `a` at
// line 1 column 2"). Errors found inside buffered content (tagged and untagged
// enumerations) carry the place of the nearest enclosing record, or none at the top.
// The text is parsed whole before it is read, so a syntax error anywhere in it is reported
// even when a streaming reader would have stopped earlier at a reading error; trailing
// characters after the value are the exception (a reading error comes first).
namespace detail {
template <class T, bool Owned, class Reader>
std::expected<T, JsonError> read_parsed_text(std::string_view text, const Reader& reader,
                                             SkippedValues skipped = SkippedValues::Refused) {
    auto parsed = detail::parse_located(text, skipped);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    ReadResult<T> r = [&] {
        detail::ScopedSource source(parsed->map.get());
        // The value is read in place (an owned reader takes its strings, not its nodes), so
        // the places of its nodes still hold for an error.
        if constexpr (Owned)
            return reader(std::move(*parsed->value));
        else
            return reader(static_cast<const Json&>(*parsed->value));
    }();
    if (!r) return std::unexpected(detail::place_error(r.error(), *parsed));
    if (parsed->trailing) return std::unexpected(*parsed->trailing);
    return std::move(*r);
}
} // namespace detail

template <class T, class Reader>
std::expected<T, JsonError> read_from_text(std::string_view text, const Reader& reader) {
    return detail::read_parsed_text<T, false>(text, reader);
}

// The same with a reader of an owned value (a function of Json&&): the text's value is the
// reader's to take from.
template <class T, class Reader>
std::expected<T, JsonError> read_owned_from_text(std::string_view text, const Reader& reader) {
    return detail::read_parsed_text<T, true>(text, reader);
}

template <class R>
std::expected<R, JsonError> read_record_from_text(std::string_view text, const RecordCodec<R>& codec) {
    return read_owned_from_text<R>(text, [&](Json&& v) { return codec.read(std::move(v)); });
}

// The same for a document whose unknown members are skipped whatever they hold: a number
// beyond a double or a text with a lone surrogate escape fails only in a field the record reads.
template <class R>
std::expected<R, JsonError> read_record_skipping_any_value(std::string_view text, const RecordCodec<R>& codec) {
    return detail::read_parsed_text<R, true>(
        text, [&](Json&& v) { return codec.read(std::move(v)); }, detail::SkippedValues::Readable);
}

// read_from_text for a document whose unknown members are skipped whatever they hold (as
// read_record_skipping_any_value does), with a reader of its own.
template <class T, class Reader>
std::expected<T, JsonError> read_from_text_skipping_any_value(std::string_view text, const Reader& reader) {
    return detail::read_parsed_text<T, false>(text, reader, detail::SkippedValues::Readable);
}

// Reads a whole text as a value of T with Codec<T>.
template <class T> std::expected<T, JsonError> read_text_as(std::string_view text) {
    return read_from_text<T>(text, [](const Json& v) { return Codec<T>::read(v); });
}

} // namespace quvix::core::codec
