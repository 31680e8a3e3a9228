#include "clients/grokbuild/module.h"

#include "clients/grokbuild/config_file.h"
#include "clients/grokbuild/paths.h"
#include "clients/shared/module_support.h"

namespace quvix::clients {

namespace {

Result<void> grokbuild_module_validate(const Provider& provider) {
    const Json& s = provider.settingsConfig;
    if (!s.is_object()) return settings_not_object_error("grokbuild", "Grok Build");
    auto config = s.find("config");
    if (config == s.end() || !config->is_string())
        return AppError::localized("provider.grokbuild.config.missing", "Grok Build 配置缺少 config 字段",
                                   "Grok Build configuration is missing the config field");
    const auto& text = config->get_ref<const std::string&>();
    // The official card only needs to be TOML: its models come from the vendor's sign-in.
    if (provider.category == "official") return grokbuild_config::check_grok_build_toml_syntax(text);
    return grokbuild_config::validate_grok_build_config(text);
}

class GrokbuildModule final : public ClientModule {
  public:
    AppType app() const override { return AppType::Grokbuild; }
    std::string_view label() const override { return "grokbuild"; }
    std::string_view log_name() const override { return "GrokBuild"; }
    bool additive() const override { return false; }

    Result<std::filesystem::path> prompt_file_path() const override {
        return grokbuild_config::get_grok_build_config_dir() / "AGENTS.md";
    }

    Result<Json> read_live_settings() const override { return grokbuild_config::read_grok_build_live_config(); }

    std::optional<ResetFiles> reset_files() const override {
        return ResetFiles{"grokbuild-official", {grokbuild_config::get_grok_build_config_toml_path()}};
    }

    Result<void> validate_settings(const Provider& provider) const override {
        return grokbuild_module_validate(provider);
    }

    Result<void> apply_live(const store::AppState& state, const Provider& provider) const override {
        // The provider is its own previous version: its owned keys are rewritten in place.
        return write_live(state, &provider, provider, LiveWriteMode::Apply);
    }
    Result<void> apply_live_with_previous(const store::AppState& state, const Provider& provider,
                                          const Provider* previous) const override {
        return write_live(state, previous ? previous : &provider, provider, LiveWriteMode::Apply);
    }

    SwitchPath switch_path() const override { return SwitchPath::LiveOperationFromPrevious; }
};

} // namespace

const ClientModule& grokbuild_module() {
    static const GrokbuildModule module;
    return module;
}

} // namespace quvix::clients
