#include "clients/pi/tool_facts.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/app_type.h"
#include "settings/accessors.h"

namespace quvix::clients::pi {

namespace {

// The plain facts of its tool.
constexpr ToolRow kPiToolRow{
    .display_name = "Pi",
    .npm_package = "@earendil-works/pi-coding-agent",
};

class PiToolFacts final : public ToolFacts {
  public:
    PiToolFacts() : ToolFacts(app_tool_id(AppType::Pi), kPiToolRow) {}
    std::optional<std::filesystem::path> config_dir_setting() const override {
        return settings::get_pi_config_dir_override();
    }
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
