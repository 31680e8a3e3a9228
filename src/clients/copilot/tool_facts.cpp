#include "clients/copilot/tool_facts.h"

#include <cctype>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quvix::clients::copilot {

namespace {

constexpr HomebrewOwner kCopilotBrewOwners[] = {{"/Caskroom/", "copilot-cli"}};

class CopilotToolFacts final : public ToolFacts {
  public:
    std::string_view tool_id() const override { return "copilot"; }
    std::string_view tool_display_name() const override { return "GitHub Copilot CLI"; }
    std::optional<std::string_view> npm_package() const override { return "@github/copilot"; }
    std::span<const HomebrewOwner> homebrew_owners() const override { return kCopilotBrewOwners; }
    bool accepts_located(const std::filesystem::path& path) const override {
        // The editor extension's shim answers to the same name without being the CLI.
        std::string text = path.generic_string();
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text.find("/copilot-shim/") == std::string::npos;
    }
};

} // namespace

const ToolFacts& tool_facts() {
    static const CopilotToolFacts facts;
    return facts;
}

} // namespace quvix::clients::copilot
