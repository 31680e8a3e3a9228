#include "clients/codex/module.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "clients/codex/codex_config.h"
#include "clients/codex/codex_live_write.h"
#include "clients/codex/model_catalog.h"
#include "clients/live_commit.h"
#include "clients/shared/module_support.h"
#include "core/log/live_log.h"
#include "live/live_engine.h"
#include "settings/accessors.h"

namespace quvix::clients {

namespace {

Result<void> codex_module_validate(const Provider& provider) {
    const Json& s = provider.settingsConfig;
    if (!s.is_object()) return settings_not_object_error("codex", "Codex");
    auto auth = s.find("auth");
    if (auth == s.end())
        return AppError::localized("provider.codex.auth.missing", fmt::format("供应商 {} 缺少 auth 配置", provider.id),
                                   fmt::format("Provider {} is missing auth configuration", provider.id));
    if (!auth->is_object())
        return AppError::localized("provider.codex.auth.not_object",
                                   fmt::format("供应商 {} 的 auth 配置必须是 JSON 对象", provider.id),
                                   fmt::format("Provider {} auth configuration must be a JSON object", provider.id));
    auto config = s.find("config");
    if (config == s.end() || config->is_null()) return ok();
    if (!config->is_string())
        return AppError::localized("provider.codex.config.invalid_type", "Codex config 字段必须是字符串",
                                   "Codex config field must be a string");
    return codex_config::validate_codex_config_toml_text(config->get_ref<const std::string&>());
}

class CodexModule final : public ClientModule {
  public:
    AppType app() const override { return AppType::Codex; }
    std::string_view label() const override { return "codex"; }
    std::string_view log_name() const override { return "Codex"; }
    bool additive() const override { return false; }

    Result<std::filesystem::path> prompt_file_path() const override {
        return codex_config::get_codex_auth_json_path().parent_path() / "AGENTS.md";
    }

    Result<Json> read_live_settings() const override {
        Json value = TRY(codex_config::read_codex_live_config());
        // The catalog only adds to the value: a catalog that cannot be read is left out.
        auto catalog = codex_config::read_codex_live_model_catalog();
        if (catalog && *catalog && value.is_object()) value["modelCatalog"] = std::move(**catalog);
        return value;
    }

    std::optional<ResetFiles> reset_files() const override {
        return ResetFiles{"codex-official",
                          {codex_config::get_codex_config_toml_path(), codex_config::get_codex_model_catalog_path()}};
    }

    Result<void> validate_settings(const Provider& provider) const override { return codex_module_validate(provider); }

    Result<void> write_live(const store::AppState& state, const Provider* previous, const Provider& provider,
                            LiveWriteMode mode) const override {
        auto db = TRY(store::require_database(state));
        std::optional<Provider> previous_copy = previous ? std::optional<Provider>(*previous) : std::nullopt;
        live::codex::CodexWriteContext context;
        context.services = live_commit_services(state.db);
        context.engine_dir = live::quvix_data_dir();
        return live::codex::write_codex_provider_live_op(
            *db, context, live::EditorMerge{},
            live::codex::CodexProviderWrite{previous_copy, provider, mode == LiveWriteMode::Switch});
    }
    Result<void> apply_live(const store::AppState& state, const Provider& provider) const override {
        // The provider is its own previous version: its owned keys are rewritten in place, and
        // "apply" never moves the current provider.
        return write_live(state, &provider, provider, LiveWriteMode::Apply);
    }

    SwitchPath switch_path() const override { return SwitchPath::LiveOperationFromPrevious; }

    // A third-party switch with the official login not preserved should have taken
    // `auth.json` away; when it is still there, say so.
    void after_switch_write(const Provider& provider, SwitchResult& result) const override {
        if (live::codex::uses_codex_official_login(provider)) return;
        if (settings::is_codex_official_auth_preserved_on_switch()) return;
        std::error_code ec;
        auto status = std::filesystem::status(codex_config::get_codex_auth_json_path(), ec);
        if (ec || !std::filesystem::exists(status)) return;
        live::live_logger(std::string(services::provider::kProviderLogTarget))
            ->warn("Codex auth.json still present after a preservation-off third-party switch");
        result.warnings.push_back("codex_auth_cleanup_failed");
    }
};

} // namespace

const ClientModule& codex_module() {
    static const CodexModule module;
    return module;
}

} // namespace quvix::clients
