#include "clients/kimi/tool_facts.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/known_folders.h"
namespace quvix::clients::kimi {

namespace {

class KimiToolFacts final : public ToolFacts {
  public:
    std::string_view tool_id() const override { return "kimi"; }
    std::string_view tool_display_name() const override { return "Kimi Code"; }
    std::optional<std::string_view> npm_package() const override { return "@moonshot-ai/kimi-code"; }
    std::optional<std::string_view> self_update_subcommand() const override { return "upgrade --yes"; }
    bool prefers_own_updater() const override { return true; }
    std::optional<VendorScript> vendor_install_script() const override {
        return VendorScript{"moonshot", "/kimi-code/install.sh", false, false};
    }
    std::vector<std::filesystem::path> own_install_dirs(const std::filesystem::path& home) const override {
        if (auto dir = platform::env_var_os("KIMI_INSTALL_DIR"); dir && !dir->empty()) return {*dir / "bin"};
        return {home / ".kimi-code" / "bin"};
    }
};

} // namespace

const ToolFacts& tool_facts() {
    static const KimiToolFacts facts;
    return facts;
}

} // namespace quvix::clients::kimi
