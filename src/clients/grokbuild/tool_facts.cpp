#include "clients/grokbuild/tool_facts.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/shared/provider_launch_env.h"
#include "platform/known_folders.h"

namespace quvix::clients::grokbuild {

namespace {

class GrokbuildToolFacts final : public ToolFacts {
  public:
    std::string_view tool_id() const override { return "grok"; }
    std::string_view tool_display_name() const override { return "Grok Build"; }
    std::optional<std::string_view> npm_package() const override { return "@xai-official/grok"; }
    std::optional<std::string_view> self_update_subcommand() const override { return "update"; }
    std::vector<std::string_view> npm_install_flags() const override {
        return {"--ignore-scripts=false", "--include=optional", "--allow-scripts=@xai-official/grok"};
    }
    std::vector<std::filesystem::path> own_install_dirs(const std::filesystem::path& home) const override {
        std::vector<std::filesystem::path> dirs;
        if (auto dir = platform::env_var_os("GROK_BIN_DIR"); dir && !dir->empty()) dirs.push_back(*dir);
        dirs.push_back(home / ".grok" / "bin");
        return dirs;
    }
    // A home of its own for the session (GROK_HOME) holding the provider's config.toml.
    std::optional<std::expected<ProviderLaunch, std::string>>
    build_provider_launch(const Provider& provider, const std::filesystem::path& folder) const override {
        const Json& settings = provider.settingsConfig;
        auto env = shared::provider_env_pairs(settings);
        if (auto names = shared::check_env_names(env); !names) return std::unexpected(names.error());
        if (!settings.is_object() || !settings.contains("config") || !settings["config"].is_string())
            return std::unexpected(std::string("Grok Build 供应商缺少 config.toml 配置"));
        const auto home = folder / "grok-home";
        if (auto w = shared::write_launch_file(home / "config.toml", settings["config"].get<std::string>()); !w)
            return std::unexpected(w.error());
        shared::upsert_env(env, "GROK_HOME", home.string());
        return ProviderLaunch{"grok", {}, std::move(env), "Starting isolated client session"};
    }
    std::optional<std::string_view> skip_approvals_flag() const override { return "--always-approve"; }
};

} // namespace

const ToolFacts& tool_facts() {
    static const GrokbuildToolFacts facts;
    return facts;
}

} // namespace quvix::clients::grokbuild
