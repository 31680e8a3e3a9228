#include "records/prompt.h"

namespace quvix::core::codec {

namespace {
const RecordCodec<Prompt>& prompt_codec() {
    static const RecordCodec<Prompt> codec = [] {
        RecordCodec<Prompt> c("Prompt");
        c.required("id", &Prompt::id)
            .required("name", &Prompt::name)
            .required("content", &Prompt::content)
            .optional("description", &Prompt::description, Omit::IfNone)
            .defaulted("enabled", &Prompt::enabled, false)
            .optional("createdAt", &Prompt::created_at, Omit::IfNone)
            .optional("updatedAt", &Prompt::updated_at, Omit::IfNone);
        return c;
    }();
    return codec;
}
} // namespace

ReadResult<Prompt> read_prompt(const Json& v) { return prompt_codec().read(v); }
Json write_prompt(const Prompt& p) { return prompt_codec().write(p); }

} // namespace quvix::core::codec
