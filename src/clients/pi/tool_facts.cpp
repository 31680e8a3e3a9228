#include "clients/pi/tool_facts.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/app_type.h"
#include "settings/accessors.h"

namespace quvix::clients::pi {

namespace {

class PiToolFacts final : public ToolFacts {
  public:
    PiToolFacts() : ToolFacts(app_tool_id(AppType::Pi)) {}
    std::optional<std::filesystem::path> config_dir_setting() const override {
        return settings::get_pi_config_dir_override();
    }
    std::string_view tool_display_name() const override { return "Pi"; }
    std::optional<std::string_view> npm_package() const override { return "@earendil-works/pi-coding-agent"; }
    std::optional<std::string> accept_windows_located(const WindowsFoundFile& file) const override {
        // Python's `pi` package puts a pi.exe of its own in Scripts.
        if (file.lower_slashes().ends_with("/scripts/pi.exe")) return std::nullopt;
        return std::string(file.path());
    }
};

} // namespace

const ToolFacts& tool_facts() {
    static const PiToolFacts facts;
    return facts;
}

} // namespace quvix::clients::pi
