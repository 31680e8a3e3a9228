// The type-independent body of RecordCodec: one copy of the reading and writing rules
// for every record type.

#include "core/codec/json.h"

namespace quvix::core::codec::detail {

// `m_expecting` reads the member, as the parameter has been moved from by then; `m_name` must
// therefore be declared before it in the class.
RecordCodecCore::RecordCodecCore(std::string name) : m_name(std::move(name)), m_expecting("struct " + m_name) {}

// Changes only the wording that `fmt_invalid_length` puts after "expected".
void RecordCodecCore::struct_variant() { m_expecting = "struct variant " + m_name; }

void RecordCodecCore::add(std::string key, std::vector<std::string> aliases, Presence presence, bool has_default,
                          FieldReader reader, FieldWriter writer, FieldDefault on_absent, FieldTaker taker) {
    m_fields.push_back(Field{std::move(key), std::move(aliases), presence, has_default, std::move(reader),
                             std::move(writer), std::move(on_absent), std::move(taker)});
}

namespace {
// A field's value read in the form asked for. The owned form's values are the caller's to
// give up: it handed the record's value over, so taking from it is taking from its own.
std::optional<ReadError> read_field(const auto& field, void* out, const Json& value, bool owned) {
    // The taker may gut the value through the `const_cast`, so `owned` may be true only when the
    // underlying Json is not const and the caller no longer needs it.
    if (owned && field.taker) return field.taker(out, const_cast<Json&>(value));
    return field.reader(out, value);
}
} // namespace

void RecordCodecCore::extras(ExtrasField field) {
    // Remembers how many fields were added so far; `write` puts the extra keys at that point, so
    // the order of `add` and `extras` calls decides the output order.
    m_extras_index = m_fields.size();
    m_extras = std::move(field);
}

std::optional<ReadError> RecordCodecCore::read_entries(const ObjectEntries& entries, const Json* object, void* out,
                                                       bool owned) const {
    // Indexed by field, not by key text, so a field given once by its key and once by an alias
    // counts as a duplicate.
    std::vector<bool> seen(m_fields.size(), false);
    ObjectBuilder extra;
    auto fail = [&](ReadError e, Anchor anchor, std::size_t i) -> std::optional<ReadError> {
        // With a null `object`, as tagged enumerations pass, the error is returned without a
        // place.
        if (object) e = at_node(std::move(e), *object, anchor, i);
        return e;
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto entry = entries[i];
        int idx = find_field(entry.key);
        if (idx < 0) {
            if (m_extras && owned)
                extra.set(entry.key, std::move(const_cast<Json&>(*entry.value)));
            else if (m_extras)
                extra.set(entry.key, *entry.value);
            else if (m_strict)
                return fail(unknown_field(entry.key, field_names()), Anchor::KeyEndWs, i);
            continue;
        }
        const auto& f = m_fields[static_cast<std::size_t>(idx)];
        if (seen[static_cast<std::size_t>(idx)]) return fail(duplicate_field(f.key), Anchor::KeyEndWs, i);
        seen[static_cast<std::size_t>(idx)] = true;
        // A null counts as absent here, but the field is already marked seen, so a second entry
        // for it is still a duplicate.
        if (f.presence == Presence::Optional && entry.value->is_null()) {
            if (f.on_absent) f.on_absent(out);
            continue;
        }
        if (auto err = read_field(f, out, *entry.value, owned)) return fail(std::move(*err), Anchor::EntryEnd, i);
    }
    // Skipped fields are never matched by `find_field`, so they always reach this loop and get
    // their `on_absent` value. With several required fields missing, the first one added is
    // reported.
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (seen[i]) continue;
        const auto& f = m_fields[i];
        if (f.presence == Presence::Required) return fail(missing_field(f.key), Anchor::End, 0);
        if (f.on_absent) f.on_absent(out);
    }
    // Reached only on success, and it replaces the record's extras even when none were gathered.
    // After an error the extras are untouched, but fields read earlier keep their new values.
    if (m_extras) m_extras(out) = extra.take();
    return std::nullopt;
}

std::optional<ReadError> RecordCodecCore::read_sequence(const Json& v, std::size_t first, void* out, bool owned) const {
    std::size_t count = 0;
    for (const auto& f : m_fields)
        if (f.presence != Presence::Skipped) ++count;
    // Unsigned subtraction: `first` must not exceed the array's size. The tagged codec passes 1
    // and has already refused an empty array.
    const std::size_t available = v.size() - first;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        const auto& f = m_fields[i];
        if (f.presence == Presence::Skipped) {
            if (f.on_absent) f.on_absent(out);
            continue;
        }
        if (pos >= available) {
            // An optional field is no exception: once the array has run out, a field without
            // `has_default` is an error.
            if (f.has_default) {
                if (f.on_absent) f.on_absent(out);
                // Advances past the missing element so that a later error names its own position:
                // for a, b with a default, and c, the array [1] fails on c with "invalid length
                // 2", expecting 3 elements.
                ++pos;
                continue;
            }
            return at_node(ReadError{fmt_invalid_length(pos, count)}, v, Anchor::End);
        }
        const Json& e = v[first + pos];
        ++pos;
        if (f.presence == Presence::Optional && e.is_null()) {
            if (f.on_absent) f.on_absent(out);
            continue;
        }
        // `pos` has already moved on, hence the -1 to name the element just read.
        if (auto err = read_field(f, out, e, owned)) return within(std::move(*err), v, first + pos - 1);
    }
    if (available > count) {
        if (first == 0) return too_many_elements(v, count);
        // After a tag the elements are gathered content: the count is of those alone.
        return ReadError{"invalid length " + std::to_string(available) + ", expected " + std::to_string(count) +
                         (count == 1 ? " element" : " elements") + " in sequence"};
    }
    return std::nullopt;
}

Json RecordCodecCore::write(const void* record) const {
    ObjectBuilder o;
    // Runs one step past the last field, so that extras registered after all the fields are still
    // written.
    for (std::size_t i = 0; i <= m_fields.size(); ++i) {
        if (m_extras && m_extras_index == i) {
            const Json& extra = m_extras(const_cast<void*>(record));
            if (extra.is_object())
                for (auto it = extra.begin(); it != extra.end(); ++it) o.set(it.key(), it.value());
        }
        if (i == m_fields.size()) break;
        const auto& f = m_fields[i];
        if (f.presence == Presence::Skipped || !f.writer) continue;
        // A writer that returns nullopt leaves its key out of the object altogether.
        if (auto value = f.writer(record)) o.set(f.key, std::move(*value));
    }
    return o.take();
}

// The names an unknown-field message lists: each field's key, then its aliases.
std::vector<std::string_view> RecordCodecCore::field_names() const {
    std::vector<std::string_view> names;
    for (const auto& f : m_fields) {
        if (f.presence == Presence::Skipped) continue;
        names.push_back(f.key);
        for (const auto& a : f.aliases) names.push_back(a);
    }
    return names;
}

int RecordCodecCore::find_field(std::string_view key) const {
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        const auto& f = m_fields[i];
        // A skipped field's key is thus treated as unknown on reading: kept in the extras, refused
        // when strict, or ignored.
        if (f.presence == Presence::Skipped) continue;
        if (f.key == key) return static_cast<int>(i);
        for (const auto& a : f.aliases)
            if (a == key) return static_cast<int>(i);
    }
    return -1;
}

std::string RecordCodecCore::fmt_invalid_length(std::size_t index, std::size_t count) const {
    return "invalid length " + std::to_string(index) + ", expected " + m_expecting + " with " + std::to_string(count) +
           (count == 1 ? " element" : " elements");
}

} // namespace quvix::core::codec::detail
