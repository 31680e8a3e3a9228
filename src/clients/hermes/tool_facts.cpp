/*
 * Describes the Hermes command-line tool to the shared tool services: a constant row of plain
 * facts goes to the ToolFacts base, and overrides supply what depends on the machine, the settings
 * or the installation found. Callers get all of it through one shared object that adds no state of
 * its own.
 */
#include "clients/hermes/tool_facts.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "clients/shared/windows_tool_lines.h"
#include "records/app_type.h"
#include "settings/accessors.h"

namespace quvix::clients::hermes {

namespace {

// The plain facts of its tool.
constexpr ToolRow kHermesToolRow{
    .display_name = "Hermes",
    .npm_package = std::nullopt,
    .self_update_subcommand = "update",
    .latest_source = ToolLatestSource::ReleaseThenPackageIndex,
    .release_repository = "NousResearch/hermes-agent",
    .package_index_project = "hermes-agent",
    .own_uninstall_args = "uninstall --yes",
    .one_launcher_per_folder = true,
    // PowerShell is no batch file: its reinstall after a failed update needs no `call`.
    .windows_installer = WindowsInstaller{.vendor = "github-raw",
                                          .path = "/NousResearch/hermes-agent/main/scripts/install.ps1",
                                          .update_fallback = true,
                                          .chain_with_call = false},
    .vendor_install_script =
        VendorScript{"github-raw", "/NousResearch/hermes-agent/main/scripts/install.sh", false, false},
};

class HermesToolFacts final : public ToolFacts {
  public:
    HermesToolFacts() : ToolFacts(app_tool_id(AppType::Hermes), kHermesToolRow) {}
    void add_windows_own_dirs(WindowsToolDirs& dirs, WindowsToolDirs::Step step) const override {
        // The folders are added at this step alone, so their place in the search order is right
        // after the roaming npm folder; a call for another step leaves dirs unchanged.
        if (step != WindowsToolDirs::Step::AfterRoamingNpm) return;
        dirs.add_version_scan(dirs.join(dirs.roaming_data(), "Python"), "Scripts");
        dirs.add_version_scan(dirs.join(dirs.join(dirs.local_data(), "Programs"), "Python"), "Scripts");
    }
    std::optional<std::filesystem::path> config_dir_setting() const override {
        return settings::get_hermes_config_dir_override();
    }
    std::optional<std::string> windows_installation_update(const WindowsInstallation& install) const override {
        // Passes itself along, so the shared helper builds the command for this installation's
        // path from the facts above.
        return shared::installed_tool_update_command(*this, install.path);
    }
};

} // namespace

const ToolFacts& tool_facts() {
    // Built on the first call and kept until the program ends, so the returned reference can be
    // held.
    static const HermesToolFacts facts;
    return facts;
}

} // namespace quvix::clients::hermes
