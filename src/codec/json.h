#pragma once
// JSON values and the rules every record reader follows: the exact reading-error texts,
// value readers for the field types, record codecs (fields in declaration order, aliases,
// absent/null handling, array form, extras) and enumerations read by name.

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"

namespace quvix {

// The JSON value type: objects keep their keys in insertion order, which is the
// member order on the wire.
using Json = nlohmann::ordered_json;

// Parses JSON text. Errors carry the reader's message and a 1-based position.
std::expected<Json, JsonError> parse_json(std::string_view text);
// Compact JSON (no whitespace), non-ASCII written as itself. Invalid UTF-8 in a string
// is replaced rather than thrown on.
std::string to_json_compact(const Json& value);
// Pretty JSON with two-space indentation, as the application's own files are written.
std::string to_json_pretty(const Json& value);

} // namespace quvix

namespace quvix::codec {

// One reading error: a message and nothing else.
struct ReadError {
    std::string message;
    bool operator==(const ReadError&) const = default;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// {unexpected}: how an offending value is described in messages.
std::string describe_unexpected(const Json& value);
// A float in the shortest form that reads back to the same number, always with a
// decimal point for integral values ("2.0"), never in exponent form.
std::string format_float_display(double value);
// {list}: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names_list(std::span<const std::string_view> names);

ReadError invalid_type(const Json& value, std::string_view expected);
ReadError invalid_value(const Json& value, std::string_view expected);
ReadError missing_field(std::string_view key);
ReadError duplicate_field(std::string_view key);
ReadError unknown_variant(std::string_view name, std::span<const std::string_view> names);

// ---- value readers ---------------------------------------------------------------

ReadResult<bool> read_bool(const Json& v);
ReadResult<std::string> read_string(const Json& v);
ReadResult<double> read_f64(const Json& v);
// Integers: only JSON integers in range; `expected` is the width's name ("u32", "usize" ...).
ReadResult<std::uint64_t> read_unsigned(const Json& v, std::uint64_t max, std::string_view expected);
ReadResult<std::int64_t> read_signed(const Json& v, std::int64_t min, std::int64_t max, std::string_view expected);

template <class T>
struct Codec; // specialised per type: static ReadResult<T> read(const Json&); static Json write(const T&)

template <>
struct Codec<bool> {
    static ReadResult<bool> read(const Json& v) { return read_bool(v); }
    static Json write(bool b) { return b; }
};
template <>
struct Codec<std::string> {
    static ReadResult<std::string> read(const Json& v) { return read_string(v); }
    static Json write(const std::string& s) { return s; }
};
template <>
struct Codec<double> {
    static ReadResult<double> read(const Json& v) { return read_f64(v); }
    static Json write(double d) { return d; }
};
template <>
struct Codec<Json> {
    static ReadResult<Json> read(const Json& v) { return v; }
    static Json write(const Json& v) { return v; }
};

template <class Int>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<Int, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<Int, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<Int, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<Int, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<Int, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<Int, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<Int, std::int32_t>) return "i32";
    else return "i64";
}

template <class Int>
    requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
struct Codec<Int> {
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
template <>
struct Codec<Usize> {
    static ReadResult<Usize> read(const Json& v) {
        auto r = read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "usize");
        if (!r) return std::unexpected(r.error());
        return Usize{*r};
    }
    static Json write(Usize u) { return u.value; }
};

template <class T>
struct Codec<std::optional<T>> {
    static ReadResult<std::optional<T>> read(const Json& v) {
        if (v.is_null()) return std::optional<T>{};
        auto r = Codec<T>::read(v);
        if (!r) return std::unexpected(r.error());
        return std::optional<T>(std::move(*r));
    }
    static Json write(const std::optional<T>& o) { return o ? Codec<T>::write(*o) : Json(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
    static ReadResult<std::vector<T>> read(const Json& v) {
        if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& e : v) {
            auto r = Codec<T>::read(e);
            if (!r) return std::unexpected(r.error());
            out.push_back(std::move(*r));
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
template <class T>
struct Codec<std::map<std::string, T>> {
    static ReadResult<std::map<std::string, T>> read(const Json& v) {
        if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
        std::map<std::string, T> out;
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto r = Codec<T>::read(it.value());
            if (!r) return std::unexpected(r.error());
            out.insert_or_assign(it.key(), std::move(*r));
        }
        return out;
    }
    static Json write(const std::map<std::string, T>& m) {
        Json o = Json::object();
        for (const auto& [k, e] : m) o[k] = Codec<T>::write(e);
        return o;
    }
};

// A map from text to X that keeps the object's own order.
template <class T>
struct OrderedMap {
    std::vector<std::pair<std::string, T>> entries;
    bool operator==(const OrderedMap&) const = default;
};
template <class T>
struct Codec<OrderedMap<T>> {
    static ReadResult<OrderedMap<T>> read(const Json& v) {
        if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
        OrderedMap<T> out;
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto r = Codec<T>::read(it.value());
            if (!r) return std::unexpected(r.error());
            out.entries.emplace_back(it.key(), std::move(*r));
        }
        return out;
    }
    static Json write(const OrderedMap<T>& m) {
        Json o = Json::object();
        for (const auto& [k, e] : m.entries) o[k] = Codec<T>::write(e);
        return o;
    }
};

// ---- enumerations read by name -----------------------------------------------------

template <class E>
struct EnumName {
    E value;
    std::string_view name;                      // the written name
    std::vector<std::string_view> alternatives; // further names accepted on reading
};

// An enumeration whose variants carry no content, written as its name. Reading accepts a
// string, or an object of one entry whose key is the name and whose value is null.
template <class E>
class EnumCodec {
public:
    explicit EnumCodec(std::vector<EnumName<E>> names) : m_names(std::move(names)) {
        for (const auto& n : m_names) {
            m_all.push_back(n.name);
            for (auto a : n.alternatives) m_all.push_back(a);
        }
    }

    ReadResult<E> read(const Json& v) const {
        if (v.is_string()) return by_name(v.get_ref<const std::string&>());
        if (v.is_object()) {
            if (v.size() != 1)
                return std::unexpected(ReadError{"invalid value: map, expected map with a single key"});
            auto it = v.begin();
            auto r = by_name(it.key());
            if (!r) return r;
            if (!it.value().is_null()) return std::unexpected(invalid_type(it.value(), "unit"));
            return r;
        }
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

// Reads and writes one record type R: its fields in declaration order, each with a key,
// aliases, a presence rule and a value reader. Reading follows the common rules: unknown
// keys skipped (or kept in the extras field), duplicates refused, the first missing
// required field reported after every entry read, and the positional array form.
template <class R>
class RecordCodec {
public:
    using FieldReader = std::function<std::optional<ReadError>(R&, const Json&)>;
    using FieldWriter = std::function<std::optional<Json>(const R&)>; // nullopt: key left out
    using FieldDefault = std::function<void(R&)>;

    explicit RecordCodec(std::string name) : m_name(std::move(name)) {}

    const std::string& name() const { return m_name; }

    // A field read with Codec<T>.
    template <class T>
    RecordCodec& required(std::string key, T R::*member, std::vector<std::string> aliases = {}) {
        return add(std::move(key), std::move(aliases), Presence::Required, false, reader_for(member),
                   writer_for(member, Omit::Never), nullptr);
    }

    // Optional: absent or null gives no value.
    template <class T>
    RecordCodec& optional(std::string key, std::optional<T> R::*member, Omit omit = Omit::Never,
                          std::vector<std::string> aliases = {}) {
        return add(std::move(key), std::move(aliases), Presence::Optional, false, reader_for(member),
                   writer_for(member, omit), [member](R& r) { r.*member = std::nullopt; });
    }

    // Defaulted: an absent key gives `def`; a present null is read with the type's rules.
    template <class T>
    RecordCodec& defaulted(std::string key, T R::*member, T def = T{}, Omit omit = Omit::Never,
                           std::vector<std::string> aliases = {}) {
        return add(std::move(key), std::move(aliases), Presence::Defaulted, true, reader_for(member),
                   writer_for(member, omit), [member, def](R& r) { r.*member = def; });
    }

    // A field with its own reader and writer (special readers of a record's Part).
    RecordCodec& custom(std::string key, Presence presence, FieldReader reader, FieldWriter writer,
                        FieldDefault on_absent = nullptr, std::vector<std::string> aliases = {},
                        bool has_stated_default = false) {
        return add(std::move(key), std::move(aliases), presence, has_stated_default || presence == Presence::Defaulted,
                   std::move(reader), std::move(writer), std::move(on_absent));
    }

    // The catch-all of a record that keeps every key it does not declare, in document
    // order, written back at this place among the declared keys.
    RecordCodec& extras(Json R::*member) {
        m_extras_index = m_fields.size();
        m_extras = member;
        return *this;
    }

    ReadResult<R> read(const Json& v) const {
        R out{};
        if (v.is_object()) return read_object(v, std::move(out));
        if (v.is_array() && !m_extras) return read_array(v, std::move(out));
        return std::unexpected(invalid_type(v, "struct " + m_name));
    }

    Json write(const R& r) const {
        Json o = Json::object();
        for (std::size_t i = 0; i <= m_fields.size(); ++i) {
            if (m_extras && m_extras_index == i) {
                const Json& extra = r.*m_extras;
                if (extra.is_object())
                    for (auto it = extra.begin(); it != extra.end(); ++it) o[it.key()] = it.value();
            }
            if (i == m_fields.size()) break;
            const auto& f = m_fields[i];
            if (f.presence == Presence::Skipped || !f.writer) continue;
            if (auto value = f.writer(r)) o[f.key] = std::move(*value);
        }
        return o;
    }

private:
    struct Field {
        std::string key;
        std::vector<std::string> aliases;
        Presence presence;
        bool has_default;
        FieldReader reader;
        FieldWriter writer;
        FieldDefault on_absent;
    };

    RecordCodec& add(std::string key, std::vector<std::string> aliases, Presence presence, bool has_default,
                     FieldReader reader, FieldWriter writer, FieldDefault on_absent) {
        m_fields.push_back(Field{std::move(key), std::move(aliases), presence, has_default, std::move(reader),
                                 std::move(writer), std::move(on_absent)});
        return *this;
    }

    template <class T>
    static FieldReader reader_for(T R::*member) {
        return [member](R& r, const Json& v) -> std::optional<ReadError> {
            auto res = Codec<T>::read(v);
            if (!res) return res.error();
            r.*member = std::move(*res);
            return std::nullopt;
        };
    }

    template <class T>
    static FieldWriter writer_for(T R::*member, Omit omit) {
        return [member, omit](const R& r) -> std::optional<Json> {
            const T& value = r.*member;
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

    int find_field(std::string_view key) const {
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            const auto& f = m_fields[i];
            if (f.presence == Presence::Skipped) continue;
            if (f.key == key) return static_cast<int>(i);
            for (const auto& a : f.aliases)
                if (a == key) return static_cast<int>(i);
        }
        return -1;
    }

    ReadResult<R> read_object(const Json& v, R out) const {
        std::vector<bool> seen(m_fields.size(), false);
        Json extra = Json::object();
        for (auto it = v.begin(); it != v.end(); ++it) {
            int idx = find_field(it.key());
            if (idx < 0) {
                if (m_extras) extra[it.key()] = it.value();
                continue;
            }
            const auto& f = m_fields[static_cast<std::size_t>(idx)];
            if (seen[static_cast<std::size_t>(idx)]) return std::unexpected(duplicate_field(f.key));
            seen[static_cast<std::size_t>(idx)] = true;
            if (f.presence == Presence::Optional && it.value().is_null()) {
                if (f.on_absent) f.on_absent(out);
                continue;
            }
            if (auto err = f.reader(out, it.value())) return std::unexpected(std::move(*err));
        }
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            if (seen[i]) continue;
            const auto& f = m_fields[i];
            if (f.presence == Presence::Required) return std::unexpected(missing_field(f.key));
            if (f.on_absent) f.on_absent(out);
        }
        if (m_extras) store_extras(out, m_extras, std::move(extra));
        return out;
    }

    // Kept out of line: when inlined into a record without an extras member, g++ 12 cannot
    // see that this is never reached and warns (-Warray-bounds) about the Json store.
    [[gnu::noinline]] static void store_extras(R& out, Json R::*member, Json&& extra) {
        out.*member = std::move(extra);
    }

    ReadResult<R> read_array(const Json& v, R out) const {
        std::size_t count = 0;
        for (const auto& f : m_fields)
            if (f.presence != Presence::Skipped) ++count;
        std::size_t pos = 0;
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            const auto& f = m_fields[i];
            if (f.presence == Presence::Skipped) {
                if (f.on_absent) f.on_absent(out);
                continue;
            }
            if (pos >= v.size()) {
                if (f.has_default) {
                    if (f.on_absent) f.on_absent(out);
                    ++pos;
                    continue;
                }
                return std::unexpected(ReadError{fmt_invalid_length(pos, count)});
            }
            const Json& e = v[pos++];
            if (f.presence == Presence::Optional && e.is_null()) {
                if (f.on_absent) f.on_absent(out);
                continue;
            }
            if (auto err = f.reader(out, e)) return std::unexpected(std::move(*err));
        }
        if (v.size() > count)
            return std::unexpected(
                ReadError{"invalid length " + std::to_string(v.size()) + ", expected fewer elements in array"});
        return out;
    }

    std::string fmt_invalid_length(std::size_t index, std::size_t count) const {
        return "invalid length " + std::to_string(index) + ", expected struct " + m_name + " with " +
               std::to_string(count) + (count == 1 ? " element" : " elements");
    }

    std::string m_name;
    std::vector<Field> m_fields;
    Json R::*m_extras = nullptr;
    std::size_t m_extras_index = 0;
};

// Reads JSON text into a record: syntax errors and reading errors both become a JsonError
// (reading errors carry no position of their own).
template <class T, class Reader>
std::expected<T, JsonError> read_from_text(std::string_view text, const Reader& reader) {
    auto parsed = parse_json(text);
    if (!parsed) return std::unexpected(parsed.error());
    auto r = reader(*parsed);
    if (!r) return std::unexpected(JsonError{r.error().message});
    return std::move(*r);
}

} // namespace quvix::codec
