#include "clients/gemini/tool_facts.h"

#include <optional>
#include <string_view>

namespace quvix::clients::gemini {

namespace {

class GeminiToolFacts final : public ToolFacts {
  public:
    std::string_view tool_id() const override { return "gemini"; }
    std::string_view tool_display_name() const override { return "Gemini CLI"; }
    std::optional<std::string_view> npm_package() const override { return "@google/gemini-cli"; }
};

} // namespace

const ToolFacts& tool_facts() {
    static const GeminiToolFacts facts;
    return facts;
}

} // namespace quvix::clients::gemini
