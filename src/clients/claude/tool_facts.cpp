#include "clients/claude/tool_facts.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quvix::clients::claude {

namespace {

constexpr std::string_view kClaudeExtraTags[] = {"next"};

class ClaudeToolFacts final : public ToolFacts {
  public:
    std::string_view tool_id() const override { return "claude"; }
    std::string_view tool_display_name() const override { return "Claude Code"; }
    std::optional<std::string_view> npm_package() const override { return "@anthropic-ai/claude-code"; }
    // Someone on the pre-release channel is offered its newest build.
    std::span<const std::string_view> extra_dist_tags() const override { return kClaudeExtraTags; }
    std::vector<std::filesystem::path> own_install_dirs(const std::filesystem::path& home) const override {
        // The native installer links ~/.local/bin/claude; the older per-user npm install keeps
        // its launcher in ~/.claude/local.
        return {home / ".claude" / "local"};
    }
};

} // namespace

const ToolFacts& tool_facts() {
    static const ClaudeToolFacts facts;
    return facts;
}

} // namespace quvix::clients::claude
