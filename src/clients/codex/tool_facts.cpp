#include "clients/codex/tool_facts.h"

#include <optional>
#include <string_view>

namespace quvix::clients::codex {

namespace {

class CodexToolFacts final : public ToolFacts {
  public:
    std::string_view tool_id() const override { return "codex"; }
    std::string_view tool_display_name() const override { return "Codex"; }
    std::optional<std::string_view> npm_package() const override { return "@openai/codex"; }
};

} // namespace

const ToolFacts& tool_facts() {
    static const CodexToolFacts facts;
    return facts;
}

} // namespace quvix::clients::codex
