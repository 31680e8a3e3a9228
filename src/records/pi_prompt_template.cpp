/*
 * Carries prompt templates to and from JSON through one field table that both functions use.
 */
#include "records/pi_prompt_template.h"

namespace quvix::core::codec {

namespace {
const RecordCodec<PiPromptTemplate>& pi_prompt_template_codec() {
    static const RecordCodec<PiPromptTemplate> codec = [] {
        RecordCodec<PiPromptTemplate> c("PiPromptTemplate");
        // Nothing here has a default: a template sent without its revision is refused, not read
        // with an empty one.
        c.required("slug", &PiPromptTemplate::slug)
            .required("content", &PiPromptTemplate::content)
            .required("revision", &PiPromptTemplate::revision);
        return c;
    }();
    return codec;
}
} // namespace

ReadResult<PiPromptTemplate> read_pi_prompt_template(const Json& v) { return pi_prompt_template_codec().read(v); }
Json write_pi_prompt_template(const PiPromptTemplate& t) { return pi_prompt_template_codec().write(t); }

} // namespace quvix::core::codec
