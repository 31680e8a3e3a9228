#pragma once
// Reading one command's arguments out of its payload, with the shell's fault texts:
// "invalid args `k` for command `c`: <reason>".

#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix {

// What the page sent with a call: a JSON value (as a rule an object), or raw bytes.
struct Payload {
    Json json = Json::object();
    bool is_bytes = false;
    std::string bytes;

    static Payload from_json(Json j) { return Payload{std::move(j), false, {}}; }
    static Payload from_bytes(std::string b) { return Payload{Json(nullptr), true, std::move(b)}; }
};

class ArgReader {
  public:
    ArgReader(std::string_view command, const Payload& payload) : m_command(command), m_payload(payload) {}

    // A required argument read with Codec<T>.
    template <class T> Result<T> get(std::string_view key) const {
        return get_with(key, [](const Json& v) { return core::codec::Codec<T>::read(v); });
    }

    // An optional argument: absent or null gives none.
    template <class T> Result<std::optional<T>> get_optional(std::string_view key) const {
        return get_optional_with(key, [](const Json& v) { return core::codec::Codec<T>::read(v); });
    }

    // A required argument read with a reader of its own (a record or enumeration codec).
    template <class F>
    auto get_with(std::string_view key, F&& read) const -> Result<typename decltype(read(Json()))::value_type> {
        using T = typename decltype(read(Json()))::value_type;
        auto found = lookup(key, true);
        if (!found) return std::unexpected(std::move(found).error());
        auto r = read(**found);
        if (!r) return fault(key, r.error().message);
        return Result<T>(std::move(*r));
    }

    template <class F>
    auto get_optional_with(std::string_view key, F&& read) const
        -> Result<std::optional<typename decltype(read(Json()))::value_type>> {
        using T = typename decltype(read(Json()))::value_type;
        auto found = lookup(key, false);
        if (!found) return std::unexpected(std::move(found).error());
        if (!*found || (*found)->is_null()) return std::optional<T>{};
        auto r = read(**found);
        if (!r) return fault(key, r.error().message);
        return std::optional<T>(std::move(*r));
    }

    // A required or optional argument read with a codec object (RecordCodec, EnumCodec,
    // TaggedEnumCodec, WrapperCodec ...): anything with read(const Json&).
    template <class C>
    requires requires(const C& c, const Json& v) { c.read(v); }
    auto get(std::string_view key, const C& codec) const {
        return get_with(key, [&codec](const Json& v) { return codec.read(v); });
    }
    template <class C>
    requires requires(const C& c, const Json& v) { c.read(v); }
    auto get_optional(std::string_view key, const C& codec) const {
        return get_optional_with(key, [&codec](const Json& v) { return codec.read(v); });
    }

    // The error every argument fault turns into; its display text is exactly the fault text.
    AppError fault(std::string_view key, std::string_view reason) const;

    std::string_view command() const { return m_command; }

  private:
    // The value under `key`; nullptr when an optional argument is absent.
    Result<const Json*> lookup(std::string_view key, bool required) const;

    std::string_view m_command;
    const Payload& m_payload;
};

} // namespace quvix
