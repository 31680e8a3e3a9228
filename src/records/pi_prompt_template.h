#pragma once
// One of Pi's prompt templates as the page sees it: the file's name without `.md`, its text
// and the revision of its bytes. The page sends the revision back with every change.

#include <string>

#include "core/codec/json.h"

namespace quvix {

struct PiPromptTemplate {
    std::string slug;
    std::string content;
    std::string revision; // 64 lower-case hex digits of the SHA-256 of the file's bytes
    bool operator==(const PiPromptTemplate&) const = default;
};

} // namespace quvix

namespace quvix::core::codec {
ReadResult<PiPromptTemplate> read_pi_prompt_template(const Json& v);
Json write_pi_prompt_template(const PiPromptTemplate& t);
template <> struct Codec<PiPromptTemplate> {
    static ReadResult<PiPromptTemplate> read(const Json& v) { return read_pi_prompt_template(v); }
    static Json write(const PiPromptTemplate& t) { return write_pi_prompt_template(t); }
};
} // namespace quvix::core::codec
