#include "clients/omp/tool_facts.h"
#include "clients/shared/windows_tool_lines.h"
#include "records/app_type.h"
#include "settings/accessors.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quvix::clients::omp {

namespace {

// The plain facts of its tool.
constexpr ToolRow kOmpToolRow{
    .display_name = "Oh My Pi",
    .npm_package = "@oh-my-pi/pi-coding-agent",
    .self_update_subcommand = "update",
    .prefers_own_updater = true,
    // On Windows its installer reinstalls it when its own update fails; npm never manages it.
    .windows_installer = WindowsInstaller{.vendor = "ohmypi",
                                          .path = "/install.ps1",
                                          .non_interactive = true,
                                          .update_fallback = true,
                                          .owns_every_copy = true},
    .vendor_install_script = VendorScript{"ohmypi", "/install", true, false},
};

class OmpToolFacts final : public ToolFacts {
  public:
    OmpToolFacts() : ToolFacts(app_tool_id(AppType::Omp), kOmpToolRow) {}
    void add_windows_own_dirs(WindowsToolDirs& dirs, WindowsToolDirs::Step step) const override {
        if (step != WindowsToolDirs::Step::First) return;
        dirs.add_under(dirs.join(dirs.home(), ".bun"), "bin");
    }
    std::optional<std::filesystem::path> config_dir_setting() const override {
        return settings::get_omp_config_dir_override();
    }
    std::vector<std::filesystem::path> own_install_dirs(const std::filesystem::path& home) const override {
        return {home / ".bun" / "bin"};
    }
    bool is_standalone_real_path(const std::filesystem::path&, std::string_view real_lower) const override {
        return real_lower.ends_with("/.local/bin/omp") || real_lower.ends_with("/omp/omp.exe");
    }
};

} // namespace

const ToolFacts& tool_facts() {
    static const OmpToolFacts facts;
    return facts;
}

} // namespace quvix::clients::omp
