#include "clients/agy/tool_facts.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quvix::clients::agy {

namespace {

class AgyToolFacts final : public ToolFacts {
  public:
    std::string_view tool_id() const override { return "agy"; }
    std::string_view tool_display_name() const override { return "Antigravity CLI"; }
    std::optional<std::string_view> npm_package() const override { return std::nullopt; }
    ToolLatestSource latest_source() const override { return ToolLatestSource::UpdaterManifest; }
    std::vector<std::filesystem::path> own_install_dirs(const std::filesystem::path& home) const override {
        return {home / ".local" / "share" / "agy" / "bin"};
    }
};

} // namespace

const ToolFacts& tool_facts() {
    static const AgyToolFacts facts;
    return facts;
}

} // namespace quvix::clients::agy
