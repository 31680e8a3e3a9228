#pragma once
// One prompt of one client, as stored, exchanged with the page and kept in the legacy
// multi-app document.

#include <cstdint>
#include <optional>
#include <string>

#include "core/codec/json.h"

namespace quvix {

struct Prompt {
    std::string id;
    std::string name;
    std::string content;
    std::optional<std::string> description;
    bool enabled = false;
    std::optional<std::int64_t> created_at; // seconds since the Unix epoch
    std::optional<std::int64_t> updated_at;
    bool operator==(const Prompt&) const = default;
};

} // namespace quvix

namespace quvix::core::codec {
ReadResult<Prompt> read_prompt(const Json& v);
Json write_prompt(const Prompt& p);
template <> struct Codec<Prompt> {
    static ReadResult<Prompt> read(const Json& v) { return read_prompt(v); }
    static Json write(const Prompt& p) { return write_prompt(p); }
};
} // namespace quvix::core::codec
