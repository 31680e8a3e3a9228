#include "clients/codex/tool_facts.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "clients/shared/provider_launch_env.h"
#include "clients/shared/windows_tool_lines.h"
#include "core/text/unicode.h"
#include "core/winpath/winpath.h"
#include "records/app_type.h"
#include "settings/accessors.h"

namespace quvix::clients::codex {

namespace {

constexpr HomebrewOwner kCodexBrewOwners[] = {{"/Caskroom/", "codex"}};

// The plain facts of its tool.
constexpr ToolRow kCodexToolRow{
    .display_name = "Codex",
    .npm_package = "@openai/codex",
    .self_update_subcommand = "update",
    .isolated_provider_session = true,
    .homebrew_owners = kCodexBrewOwners,
    // Its Windows installer is run only again over an installation it made.
    .windows_installer = WindowsInstaller{.vendor = "openai", .path = "/codex/install.ps1", .fresh_install = false},
    .skip_approvals_flag = "--dangerously-bypass-approvals-and-sandbox",
};

class CodexToolFacts final : public ToolFacts {
  public:
    CodexToolFacts() : ToolFacts(app_tool_id(AppType::Codex), kCodexToolRow) {}
    void add_windows_own_dirs(WindowsToolDirs& dirs, WindowsToolDirs::Step step) const override {
        if (step != WindowsToolDirs::Step::AfterVersionManagers) return;
        dirs.add_under(dirs.join(dirs.join(dirs.join(dirs.local_data(), "Programs"), "OpenAI"), "Codex"), "bin");
    }
    std::optional<std::filesystem::path> config_dir_setting() const override {
        return settings::get_codex_config_dir_override();
    }
    std::optional<std::string> windows_installation_update(const WindowsInstallation& install) const override {
        const std::string dir = shared::text_parent(install.path);
        if (dir.empty()) return std::nullopt;
        constexpr std::string_view kStandalone = "/packages/standalone/";
        std::string home;
        if (const auto at = shared::lowered_slash_text(install.real_path).find(kStandalone); at != std::string::npos)
            home = core::winpath::strip_verbatim_prefix(std::string_view(install.real_path).substr(0, at));
        if (home.empty() &&
            shared::lowered_slash_text(install.path).find("/programs/openai/codex/bin/") == std::string::npos)
            return std::nullopt;
        std::string prelude =
            "$env:CODEX_NON_INTERACTIVE = '1'; $env:CODEX_INSTALL_DIR = " + shared::quote_powershell_literal(dir) +
            "; ";
        if (!home.empty()) prelude += "$env:CODEX_HOME = " + shared::quote_powershell_literal(home) + "; ";
        return shared::windows_installer_line(*this, prelude);
    }
    // The standalone installer's releases: `…/packages/standalone/releases/<release>/[bin/]codex`.
    bool is_standalone_real_path(const std::filesystem::path&, std::string_view real_lower) const override {
        constexpr std::string_view kReleases = "/packages/standalone/releases/";
        const auto at = real_lower.find(kReleases);
        if (at == std::string_view::npos) return false;
        const auto rest = real_lower.substr(at + kReleases.size());
        const auto slash = rest.find('/');
        if (slash == 0 || slash == std::string_view::npos) return false;
        const auto file = rest.substr(slash + 1);
        return file == "codex" || file == "codex.exe" || file == "bin/codex" || file == "bin/codex.exe";
    }
    // A home of its own for the session (CODEX_HOME): the provider's auth.json and config.toml.
    std::optional<std::expected<ProviderLaunch, std::string>> build_provider_launch(const Provider& provider,
                                                                                    const std::filesystem::path& folder,
                                                                                    bool own_folder) const override {
        const Json& settings = provider.settingsConfig;
        auto env = shared::collect_provider_env(settings, "auth", "OPENAI_API_KEY");
        if (auto names = shared::check_env_names(env); !names) return std::unexpected(names.error());
        const auto home = own_folder ? folder : folder / "codex-home";
        const Json* auth = settings.is_object() && settings.contains("auth") ? &settings["auth"] : nullptr;
        std::string config;
        if (settings.is_object() && settings.contains("config") && settings["config"].is_string())
            config = settings["config"].get<std::string>();
        auto auth_text = shared::terminal_config_json(auth ? *auth : Json::object());
        if (!auth_text) return std::unexpected(fmt::format("序列化 Codex 登录配置失败: {}", auth_text.error()));
        if (auto w = shared::write_terminal_config_file(home / "auth.json", *auth_text); !w)
            return std::unexpected(w.error());
        if (auto w = shared::write_terminal_config_file(home / "config.toml", config); !w)
            return std::unexpected(w.error());
        shared::upsert_env_var(env, "CODEX_HOME", core::text::path_to_utf8(home));
        return ProviderLaunch{"codex", {}, std::move(env), "Starting isolated client session"};
    }
};

} // namespace

const ToolFacts& tool_facts() {
    static const CodexToolFacts facts;
    return facts;
}

} // namespace quvix::clients::codex
