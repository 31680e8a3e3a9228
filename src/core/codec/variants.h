#pragma once
// Codecs for the shapes beside plain records: internally tagged enumerations (a tag key
// names the variant, the other keys are the variant's record), untagged enumerations (the
// first variant whose shape reads wins) and single-value wrapper records (written as the
// bare inner value).

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/codec/json.h"

namespace quvix::core::codec {

// ---- internally tagged enumerations --------------------------------------------------

// E is the enumeration's type, as a rule a std::variant of one record type per variant.
// Reading: from an object, the tag entry (anywhere among the keys) names the variant and
// the other entries are that variant's record; from an array, the first element names the
// variant and the rest is the record's array form. The variant's record is read as
// gathered content: its errors carry no place of their own.
template <class E> class TaggedEnumCodec {
  public:
    using FromEntries = std::function<ReadResult<E>(const ObjectEntries&)>;
    using FromSequence = std::function<ReadResult<E>(const Json& array)>; // elements from index 1
    using Writer = std::function<std::optional<Json>(const E&)>;          // nullopt: not this variant

    TaggedEnumCodec(std::string enum_name, std::string tag_key)
        : m_name(std::move(enum_name)), m_tag(std::move(tag_key)) {}

    const std::string& tag() const { return m_tag; }

    // A variant whose content is the record V, an alternative of the std::variant E.
    template <class V>
    TaggedEnumCodec& variant(std::string name, RecordCodec<V> codec, std::vector<std::string> alternatives = {}) {
        auto shared = std::make_shared<const RecordCodec<V>>(std::move(codec)); // shared by the three closures
        return custom_variant(
            std::move(name), std::move(alternatives),
            [shared](const ObjectEntries& entries) -> ReadResult<E> {
                auto r = shared->read_entries(entries, nullptr);
                if (!r) return std::unexpected(std::move(r).error());
                return E(std::move(*r));
            },
            [shared](const Json& array) -> ReadResult<E> {
                auto r = shared->read_sequence(array, 1);
                if (!r) return std::unexpected(std::move(r).error());
                return E(std::move(*r));
            },
            [shared](const E& e) -> std::optional<Json> {
                if (const V* v = std::get_if<V>(&e)) return shared->write(*v);
                return std::nullopt;
            });
    }

    // A variant with readers and a writer of its own (the writer gives the content keys).
    TaggedEnumCodec& custom_variant(std::string name, std::vector<std::string> alternatives, FromEntries from_entries,
                                    FromSequence from_sequence, Writer writer) {
        m_variants.push_back(Variant{std::move(name), std::move(alternatives), std::move(from_entries),
                                     std::move(from_sequence), std::move(writer)});
        return *this;
    }

    ReadResult<E> read(const Json& v) const {
        if (v.is_object()) {
            ObjectEntries entries(v);
            const Variant* chosen = nullptr;
            bool tag_seen = false;
            std::vector<JsonEntry> rest;
            rest.reserve(entries.size());
            for (std::size_t i = 0; i < entries.size(); ++i) {
                auto entry = entries[i];
                if (entry.key != m_tag) {
                    rest.push_back(entry);
                    continue;
                }
                if (tag_seen) return std::unexpected(at_node(duplicate_field(m_tag), v, Anchor::KeyEndWs, i));
                tag_seen = true;
                auto selected = select(*entry.value);
                if (!selected) return std::unexpected(std::move(selected).error());
                chosen = *selected;
            }
            if (!chosen) return std::unexpected(at_node(missing_field(m_tag), v, Anchor::End));
            ScopedReadMode content(ReadMode::Content);
            return chosen->from_entries(ObjectEntries(std::span<const JsonEntry>(rest)));
        }
        if (v.is_array()) {
            if (v.empty()) return std::unexpected(at_node(missing_field(m_tag), v, Anchor::End));
            auto selected = select(v[0]);
            if (!selected) return std::unexpected(std::move(selected).error());
            ScopedReadMode content(ReadMode::Content);
            return (*selected)->from_sequence(v);
        }
        return std::unexpected(invalid_type(v, "internally tagged enum " + m_name));
    }

    // The tag first, then the variant's keys.
    Json write(const E& e) const {
        for (const auto& variant : m_variants) {
            auto content = variant.writer(e);
            if (!content) continue;
            Json out = Json::object();
            out[m_tag] = variant.name;
            if (content->is_object())
                for (auto it = content->begin(); it != content->end(); ++it) out[it.key()] = it.value();
            return out;
        }
        return Json(nullptr);
    }

  private:
    struct Variant {
        std::string name;
        std::vector<std::string> alternatives;
        FromEntries from_entries;
        FromSequence from_sequence;
        Writer writer;
    };

    ReadResult<const Variant*> select(const Json& tag) const {
        if (!tag.is_string()) return std::unexpected(invalid_type(tag, "variant identifier"));
        const auto& name = tag.get_ref<const std::string&>();
        for (const auto& variant : m_variants) {
            if (variant.name == name) return &variant;
            for (const auto& a : variant.alternatives)
                if (a == name) return &variant;
        }
        std::vector<std::string_view> names;
        for (const auto& variant : m_variants) {
            names.push_back(variant.name);
            for (const auto& a : variant.alternatives) names.push_back(a);
        }
        return std::unexpected(at_node(unknown_variant(name, names), tag, Anchor::End));
    }

    std::string m_name;
    std::string m_tag;
    std::vector<Variant> m_variants;
};

// ---- untagged enumerations -----------------------------------------------------------

// The value is tried against each alternative in order; the first that reads is the
// result. When none does, the individual errors are not reported.
template <class E> class UntaggedCodec {
  public:
    using Reader = std::function<ReadResult<E>(const Json&)>;

    explicit UntaggedCodec(std::string name) : m_name(std::move(name)) {}

    // `read` is any function of const Json& giving a ReadResult of something E can be built from.
    template <class F> UntaggedCodec& alternative(F read) {
        m_alternatives.push_back([read = std::move(read)](const Json& v) -> ReadResult<E> {
            auto r = read(v);
            if (!r) return std::unexpected(std::move(r).error());
            return E(std::move(*r));
        });
        return *this;
    }

    // How a value is written (each alternative writes its own shape).
    UntaggedCodec& writer(std::function<Json(const E&)> write) {
        m_writer = std::move(write);
        return *this;
    }

    ReadResult<E> read(const Json& v) const {
        {
            ScopedReadMode content(ReadMode::Content);
            for (const auto& alternative : m_alternatives)
                if (auto r = alternative(v)) return r;
        }
        return std::unexpected(ReadError{"data did not match any variant of untagged enum " + m_name});
    }

    Json write(const E& e) const { return m_writer ? m_writer(e) : Json(nullptr); }

  private:
    std::string m_name;
    std::vector<Reader> m_alternatives;
    std::function<Json(const E&)> m_writer;
};

// ---- single-value wrapper records ------------------------------------------------------

template <class T> struct takes_arrays : std::false_type {};
template <class T> struct takes_arrays<std::vector<T>> : std::true_type {};
template <> struct takes_arrays<Json> : std::true_type {};
template <class T> struct takes_arrays<std::optional<T>> : takes_arrays<T> {};

// A record with one unnamed field ("tuple struct X"): written as the inner value alone,
// read from the bare value or from a one-element array.
template <class W, class T> class WrapperCodec {
  public:
    WrapperCodec(std::string name, T W::*member) : m_name(std::move(name)), m_member(member) {}

    ReadResult<W> read(const Json& v) const {
        W out{};
        if (v.is_array() && !takes_arrays<T>::value) {
            if (v.empty())
                return std::unexpected(
                    at_node(ReadError{"invalid length 0, expected tuple struct " + m_name + " with 1 element"}, v,
                            Anchor::End));
            auto r = Codec<T>::read(v[0]);
            if (!r) return std::unexpected(within(std::move(r).error(), v, 0));
            if (v.size() > 1) return std::unexpected(too_many_elements(v, 1));
            out.*m_member = std::move(*r);
            return out;
        }
        auto r = Codec<T>::read(v);
        if (!r) return std::unexpected(std::move(r).error());
        out.*m_member = std::move(*r);
        return out;
    }

    Json write(const W& w) const { return Codec<T>::write(w.*m_member); }

  private:
    std::string m_name;
    T W::*m_member;
};

} // namespace quvix::core::codec
