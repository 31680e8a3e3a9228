/*
 * Gives each prompt file kind its file name and its JSON name, and maps the state of such a file
 * to and from JSON through a table built on first use.
 */
#include "records/pi_prompt_file.h"

namespace quvix {

// Any kind other than SystemOverride gets the append name, so a new enumerator needs a branch here
// and an entry in the enum codec.
std::string_view pi_prompt_file_name(PiPromptFileKind kind) {
    return kind == PiPromptFileKind::SystemOverride ? "SYSTEM.md" : "APPEND_SYSTEM.md";
}

} // namespace quvix

namespace quvix::core::codec {

const EnumCodec<PiPromptFileKind>& pi_prompt_file_kind_codec() {
    // Exact names only: no case folding, no hyphenated spellings.
    static const EnumCodec<PiPromptFileKind> codec({
        {PiPromptFileKind::SystemOverride, "system_override", {}},
        {PiPromptFileKind::SystemAppend, "system_append", {}},
    });
    return codec;
}

namespace {
const RecordCodec<PiPromptFileState>& pi_prompt_file_state_codec() {
    static const RecordCodec<PiPromptFileState> codec = [] {
        RecordCodec<PiPromptFileState> c("PiPromptFileState");
        // All three keys are required, so even the state of an absent file has to carry a revision
        // and a content.
        c.required("exists", &PiPromptFileState::exists)
            .required("revision", &PiPromptFileState::revision)
            .required("content", &PiPromptFileState::content);
        return c;
    }();
    return codec;
}
} // namespace

Json write_pi_prompt_file_state(const PiPromptFileState& state) { return pi_prompt_file_state_codec().write(state); }
ReadResult<PiPromptFileState> read_pi_prompt_file_state(const Json& v) { return pi_prompt_file_state_codec().read(v); }

} // namespace quvix::core::codec
