#include "clients/hermes/tool_facts.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "clients/shared/windows_tool_lines.h"
#include "records/app_type.h"
#include "settings/accessors.h"

namespace quvix::clients::hermes {

namespace {

class HermesToolFacts final : public ToolFacts {
  public:
    HermesToolFacts() : ToolFacts(app_tool_id(AppType::Hermes)) {}
    void add_windows_own_dirs(WindowsToolDirs& dirs, WindowsToolDirs::Step step) const override {
        if (step != WindowsToolDirs::Step::AfterRoamingNpm) return;
        dirs.add_version_scan(dirs.join(dirs.roaming_data(), "Python"), "Scripts");
        dirs.add_version_scan(dirs.join(dirs.join(dirs.local_data(), "Programs"), "Python"), "Scripts");
    }
    std::optional<std::filesystem::path> config_dir_setting() const override {
        return settings::get_hermes_config_dir_override();
    }
    std::string_view tool_display_name() const override { return "Hermes"; }
    std::optional<std::string_view> npm_package() const override { return std::nullopt; }
    std::optional<std::string_view> self_update_subcommand() const override { return "update"; }
    std::optional<VendorScript> vendor_install_script() const override {
        return VendorScript{"github-raw", "/NousResearch/hermes-agent/main/scripts/install.sh", false, false};
    }
    // PowerShell is no batch file: its reinstall after a failed update needs no `call`.
    std::optional<WindowsInstaller> windows_installer() const override {
        return WindowsInstaller{.vendor = "github-raw",
                                .path = "/NousResearch/hermes-agent/main/scripts/install.ps1",
                                .update_fallback = true,
                                .chain_with_call = false};
    }
    std::optional<std::string> windows_installation_update(const WindowsInstallation& install) const override {
        return shared::installed_tool_update_command(*this, install.path);
    }
    ToolLatestSource latest_source() const override { return ToolLatestSource::ReleaseThenPackageIndex; }
    std::optional<std::string_view> release_repository() const override { return "NousResearch/hermes-agent"; }
    std::optional<std::string_view> package_index_project() const override { return "hermes-agent"; }
    std::optional<std::string_view> own_uninstall_args() const override { return "uninstall --yes"; }
    bool one_launcher_per_folder() const override { return true; }
};

} // namespace

const ToolFacts& tool_facts() {
    static const HermesToolFacts facts;
    return facts;
}

} // namespace quvix::clients::hermes
