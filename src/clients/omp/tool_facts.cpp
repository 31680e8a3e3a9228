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

class OmpToolFacts final : public ToolFacts {
  public:
    OmpToolFacts() : ToolFacts(app_tool_id(AppType::Omp)) {}
    void add_windows_own_dirs(WindowsToolDirs& dirs, WindowsToolDirs::Step step) const override {
        if (step != WindowsToolDirs::Step::First) return;
        dirs.add_under(dirs.join(dirs.home(), ".bun"), "bin");
    }
    std::optional<std::filesystem::path> config_dir_setting() const override {
        return settings::get_omp_config_dir_override();
    }
    std::string_view tool_display_name() const override { return "Oh My Pi"; }
    std::optional<std::string_view> npm_package() const override { return "@oh-my-pi/pi-coding-agent"; }
    std::optional<std::string_view> self_update_subcommand() const override { return "update"; }
    bool prefers_own_updater() const override { return true; }
    std::optional<VendorScript> vendor_install_script() const override {
        return VendorScript{"ohmypi", "/install", true, false};
    }
    // On Windows its installer reinstalls it when its own update fails; npm never manages it.
    std::optional<WindowsInstaller> windows_installer() const override {
        return WindowsInstaller{.vendor = "ohmypi",
                                .path = "/install.ps1",
                                .non_interactive = true,
                                .update_fallback = true,
                                .owns_every_copy = true};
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
