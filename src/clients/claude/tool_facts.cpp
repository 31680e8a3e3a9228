#include "clients/claude/tool_facts.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clients/claude/claude_projection.h"
#include "clients/claude/windows_launch.h"
#include "clients/shared/provider_launch_env.h"
#include "core/text/unicode.h"
#include "records/app_type.h"
#include "settings/accessors.h"

namespace quvix::clients::claude {

namespace {

constexpr HomebrewOwner kClaudeBrewOwners[] = {{"/Caskroom/", "claude-code"}, {"/Caskroom/", "claude-code@latest"}};

constexpr std::string_view kClaudeExtraTags[] = {"next"};

constexpr std::string_view kClaudeNpmInstallFlags[] = {"--ignore-scripts=false", "--include=optional",
                                                       "--allow-scripts=@anthropic-ai/claude-code"};

// The plain facts of its tool.
constexpr ToolRow kClaudeToolRow{
    .display_name = "Claude Code",
    .npm_package = "@anthropic-ai/claude-code",
    .self_update_subcommand = "update",
    .prefers_own_updater = true,
    // Someone on the pre-release channel is offered its newest build.
    .extra_dist_tags = kClaudeExtraTags,
    .homebrew_owners = kClaudeBrewOwners,
    .npm_install_flags = kClaudeNpmInstallFlags,
    .skip_approvals_flag = "--dangerously-skip-permissions",
    .update_source_check = UpdateSourceCheck{"/@anthropic-ai/claude-code/latest", "/api/cask/claude-code.json",
                                             "/claude-code-releases/latest", "CLAUDE_UPDATE_NETWORK"},
    .vendor_install_script = VendorScript{"anthropic", "/install.sh", false, true},
};

class ClaudeToolFacts final : public ToolFacts {
  public:
    ClaudeToolFacts() : ToolFacts(app_tool_id(AppType::Claude), kClaudeToolRow) {}
    void add_windows_own_dirs(WindowsToolDirs& dirs, WindowsToolDirs::Step step) const override {
        if (step != WindowsToolDirs::Step::AfterVersionManagers) return;
        dirs.add_under(dirs.join(dirs.local_data(), "Programs"), "claude");
    }
    std::optional<std::filesystem::path> config_dir_setting() const override {
        return settings::get_claude_config_dir_override();
    }
    std::optional<NativeBuilds> native_builds(const std::filesystem::path& home) const override {
        return NativeBuilds{home / ".local" / "share" / "claude" / "versions", "/.local/bin/claude"};
    }
    // The native installer keeps each build in `.local/share/claude/versions/<version>` and
    // points `.local/bin/claude` at the current one.
    bool is_standalone_real_path(const std::filesystem::path&, std::string_view real_lower) const override {
        constexpr std::string_view kVersions = "/.local/share/claude/versions/";
        if (const auto at = real_lower.find(kVersions); at != std::string_view::npos) {
            const auto rest = real_lower.substr(at + kVersions.size());
            if (!rest.empty() && rest.find('/') == std::string_view::npos) return true;
        }
        return real_lower.ends_with("/.local/bin/claude") || real_lower.ends_with("/.local/bin/claude.exe");
    }
    std::vector<std::filesystem::path> own_install_dirs(const std::filesystem::path& home) const override {
        // The native installer links ~/.local/bin/claude; the older per-user npm install keeps
        // its launcher in ~/.claude/local.
        return {home / ".claude" / "local"};
    }
    // The provider's variables go into a settings file of the launch, handed over with
    // `--settings`; the user's own settings stay as they are.
    std::optional<std::expected<ProviderLaunch, std::string>>
    build_provider_launch(const Provider& provider, const std::filesystem::path& folder,
                          bool /*own_folder*/) const override {
        const auto pairs = shared::collect_provider_env(provider.settingsConfig);
        Json env = Json::object();
        for (const auto& [name, value] : pairs) env[name] = *value;
        Json doc = Json::object();
        doc["modelPicker"] = ::quvix::clients::claude::build_claude_model_picker(env, provider.name);
        Json ordered = Json::object();
        ordered["env"] = std::move(env);
        ordered["modelPicker"] = std::move(doc["modelPicker"]);
        const auto path = folder / "settings.json";
        if (auto written = shared::write_terminal_config_file(path, to_json_pretty(ordered)); !written)
            return std::unexpected(written.error());
        return ProviderLaunch{
            "claude", {"--settings", core::text::path_to_utf8(path)}, {}, "Using provider-specific claude config:"};
    }
    std::optional<std::expected<TerminalLaunchPlan, std::string>>
    windows_provider_plan(const Provider& provider, const TempFileNamer& temp_name) const override {
        return build_claude_launch(shared::collect_provider_env(provider.settingsConfig), provider.id, provider.name,
                                   temp_name);
    }
};

} // namespace

const ToolFacts& tool_facts() {
    static const ClaudeToolFacts facts;
    return facts;
}

} // namespace quvix::clients::claude
