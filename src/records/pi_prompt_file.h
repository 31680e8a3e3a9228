#pragma once
// Pi's system prompt files as the page edits them: which file (`kind`), and what a read found
// (`exists`, `revision`, `content`).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/codec/json.h"

namespace quvix {

// In declaration order: `SYSTEM.md` replaces Pi's system prompt, `APPEND_SYSTEM.md` is added
// after it.
enum class PiPromptFileKind : std::uint8_t { SystemOverride, SystemAppend };

// The file inside Pi's agent directory.
std::string_view pi_prompt_file_name(PiPromptFileKind kind);

struct PiPromptFileState {
    bool exists = false;
    std::string revision; // "missing" when the file is absent
    std::string content;  // empty when absent
    bool operator==(const PiPromptFileState&) const = default;
};

} // namespace quvix

namespace quvix::core::codec {
const EnumCodec<PiPromptFileKind>& pi_prompt_file_kind_codec();
Json write_pi_prompt_file_state(const PiPromptFileState& state);
ReadResult<PiPromptFileState> read_pi_prompt_file_state(const Json& v);
template <> struct Codec<PiPromptFileKind> {
    static ReadResult<PiPromptFileKind> read(const Json& v) { return pi_prompt_file_kind_codec().read(v); }
    static Json write(PiPromptFileKind k) { return pi_prompt_file_kind_codec().write(k); }
};
template <> struct Codec<PiPromptFileState> {
    static ReadResult<PiPromptFileState> read(const Json& v) { return read_pi_prompt_file_state(v); }
    static Json write(const PiPromptFileState& s) { return write_pi_prompt_file_state(s); }
};
} // namespace quvix::core::codec
