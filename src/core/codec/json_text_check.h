#pragma once
// Before a value is written where a text that is not UTF-8 must stop the write (a client's
// file, a record of ours): our JSON writer replaces such bytes rather than failing.

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/codec/json.h"
#include "core/text/unicode.h"

namespace quvix::core::codec {

// Where the first text of `value` (a key or a string, at any depth) stops being UTF-8, as
// "invalid UTF-8 byte at index N" of that text; none when every text is UTF-8.
inline std::optional<std::string> first_ill_formed_json_text(const Json& value) {
    const auto check = [](std::string_view text) -> std::optional<std::string> {
        if (auto at = core::text::first_invalid_utf8(text)) return fmt::format("invalid UTF-8 byte at index {}", *at);
        return std::nullopt;
    };
    if (value.is_string()) return check(value.get_ref<const std::string&>());
    if (value.is_array()) {
        for (const auto& element : value)
            if (auto bad = first_ill_formed_json_text(element)) return bad;
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (auto bad = check(it.key())) return bad;
            if (auto bad = first_ill_formed_json_text(it.value())) return bad;
        }
    }
    return std::nullopt;
}

} // namespace quvix::core::codec
