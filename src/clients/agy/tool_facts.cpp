#include "clients/agy/tool_facts.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "clients/agy/launch.h"
#include "clients/agy/signin/account_manager.h"
#include "clients/agy/signin/agy_commands.h"
#include "clients/shared/windows_tool_lines.h"
#include "records/app_type.h"

namespace quvix::clients::agy {

namespace {

constexpr HomebrewOwner kAgyBrewOwners[] = {{"/Caskroom/", "antigravity-cli"}};

// The plain facts of its tool.
constexpr ToolRow kAgyToolRow{
    .display_name = "Antigravity CLI",
    .npm_package = std::nullopt,
    .self_update_subcommand = "update",
    .latest_source = ToolLatestSource::UpdaterManifest,
    .homebrew_owners = kAgyBrewOwners,
    .windows_installer = WindowsInstaller{.vendor = "antigravity", .path = "/cli/install.ps1"},
    .skip_approvals_flag = "--dangerously-skip-permissions",
    .vendor_install_script = VendorScript{"antigravity", "/cli/install.sh", false, false, false},
};

class AgyToolFacts final : public ToolFacts {
  public:
    AgyToolFacts() : ToolFacts(app_tool_id(AppType::Agy), kAgyToolRow) {}
    void add_windows_own_dirs(WindowsToolDirs& dirs, WindowsToolDirs::Step step) const override {
        if (step != WindowsToolDirs::Step::AfterVersionManagers) return;
        dirs.add_under(dirs.join(dirs.local_data(), "agy"), "bin");
    }
    // Only its own updater knows where it put itself.
    std::optional<std::string> windows_installation_update(const WindowsInstallation& install) const override {
        return shared::installed_tool_update_command(*this, install.path);
    }
    std::vector<std::filesystem::path> own_install_dirs(const std::filesystem::path& home) const override {
        return {home / ".local" / "share" / "agy" / "bin"};
    }
    bool is_standalone_real_path(const std::filesystem::path&, std::string_view real_lower) const override {
        return real_lower.ends_with("/.local/bin/agy") || real_lower.ends_with("/agy/bin/agy.exe");
    }
    // The client's own launch profile (a private profile folder for a card with its key, else
    // the signed-in account), with the folder and model as plain arguments.
    std::optional<std::expected<ProviderLaunch, std::string>>
    build_provider_launch(const Provider& provider, const std::filesystem::path& folder,
                          bool /*own_folder*/) const override {
        (void)folder;
        auto plan = agy::build_antigravity_launch(provider);
        if (!plan) return std::unexpected(plan.error());
        ProviderLaunch launch{"agy", {}, plan->env, plan->banner};
        for (const auto& [name, value] : plan->fixed_env) {
            if (name == "TANDRO_AGY_DIR")
                launch.args.push_back("--gemini_dir=" + value);
            else if (name == "TANDRO_AGY_MODEL")
                launch.args.push_back("--model=" + value);
        }
        return launch;
    }
    // agy reads its Google sign-in from the keychain: a bound card switches it there first.
    Result<void> apply_launch_sign_in(app::Application& app, const Provider& provider) const override {
        return signin::apply_agy_card_binding(app.try_state<signin::AgyAccountState>(), provider);
    }
    std::optional<std::expected<TerminalLaunchPlan, std::string>>
    windows_provider_plan(const Provider& provider, const TempFileNamer&) const override {
        return build_antigravity_launch(provider);
    }
};

} // namespace

const ToolFacts& tool_facts() {
    static const AgyToolFacts facts;
    return facts;
}

} // namespace quvix::clients::agy
