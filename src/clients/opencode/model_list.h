#pragma once
// The models OpenCode offers, as its own command-line tool lists them (`opencode models`),
// run against the configuration directory QuvixHub manages.

#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::opencode {

struct OpenCodeModelRef {
    std::string providerId;
    std::string modelId;
    auto operator<=>(const OpenCodeModelRef&) const = default;
};
Json opencode_model_refs_to_json(const std::vector<OpenCodeModelRef>& refs);

// The distinct "<provider>/<model>" lines of the tool's output, sorted; lines that are not
// such a reference (headings, warnings, blanks) are skipped.
std::vector<OpenCodeModelRef> parse_opencode_models_output(std::string_view text);

// Runs the tool (20 s limit) and reads its list; the text of the failure otherwise.
Result<std::vector<OpenCodeModelRef>> load_opencode_models();

} // namespace quvix::clients::opencode
