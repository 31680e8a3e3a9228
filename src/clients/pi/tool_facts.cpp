#include "clients/pi/tool_facts.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "settings/accessors.h"

namespace quvix::clients::pi {

namespace {

class PiToolFacts final : public ToolFacts {
  public:
    std::string_view tool_id() const override { return "pi"; }
    std::optional<std::filesystem::path> config_dir_setting() const override {
        return settings::get_pi_config_dir_override();
    }
    std::string_view tool_display_name() const override { return "Pi"; }
    std::optional<std::string_view> npm_package() const override { return "@earendil-works/pi-coding-agent"; }
};

} // namespace

const ToolFacts& tool_facts() {
    static const PiToolFacts facts;
    return facts;
}

} // namespace quvix::clients::pi
