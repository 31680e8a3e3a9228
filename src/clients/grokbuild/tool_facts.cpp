#include "clients/grokbuild/tool_facts.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/known_folders.h"
namespace quvix::clients::grokbuild {

namespace {

class GrokbuildToolFacts final : public ToolFacts {
  public:
    std::string_view tool_id() const override { return "grok"; }
    std::string_view tool_display_name() const override { return "Grok Build"; }
    std::optional<std::string_view> npm_package() const override { return "@xai-official/grok"; }
    std::vector<std::filesystem::path> own_install_dirs(const std::filesystem::path& home) const override {
        std::vector<std::filesystem::path> dirs;
        if (auto dir = platform::env_var_os("GROK_BIN_DIR"); dir && !dir->empty()) dirs.push_back(*dir);
        dirs.push_back(home / ".grok" / "bin");
        return dirs;
    }
};

} // namespace

const ToolFacts& tool_facts() {
    static const GrokbuildToolFacts facts;
    return facts;
}

} // namespace quvix::clients::grokbuild
