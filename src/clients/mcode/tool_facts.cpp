#include "clients/mcode/tool_facts.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/known_folders.h"
namespace quvix::clients::mcode {

namespace {

class McodeToolFacts final : public ToolFacts {
  public:
    std::string_view tool_id() const override { return "mcode"; }
    std::string_view tool_display_name() const override { return "MiniMax Code"; }
    std::optional<std::string_view> npm_package() const override { return "@minimax-ai/code"; }
    std::vector<std::string_view> npm_install_flags() const override {
        return {"--ignore-scripts=false", "--include=optional", "--allow-scripts=@minimax-ai/code,better-sqlite3"};
    }
    // Its releases declare no Node.js range worth holding an update back for.
    bool checks_node_requirement() const override { return false; }
    std::vector<std::filesystem::path> own_install_dirs(const std::filesystem::path& home) const override {
        std::vector<std::filesystem::path> dirs;
        if (auto dir = platform::env_var_os("MCODE_INSTALL_DIR"); dir && !dir->empty()) dirs.push_back(*dir);
        dirs.push_back(home / ".minimax-code");
        return dirs;
    }
};

} // namespace

const ToolFacts& tool_facts() {
    static const McodeToolFacts facts;
    return facts;
}

} // namespace quvix::clients::mcode
