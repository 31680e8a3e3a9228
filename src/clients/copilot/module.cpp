#include "clients/copilot/module.h"

#include "clients/copilot/copilot_files.h"
#include "clients/copilot/copilot_live.h"
#include "clients/copilot/copilot_provider.h"
#include "clients/copilot/copilot_providers_write.h"
#include "clients/copilot/copilot_validation.h"
#include "clients/copilot/paths.h"
#include "clients/predicates.h"
#include "clients/shared/module_support.h"
#include "clients/shared/provider_shape.h"
#include "database/dao/providers.h"

namespace quvix::clients {

namespace {

Result<void> copilot_module_remove(const store::AppState& state, const std::string& id) {
    auto db = TRY(store::require_database(state));
    auto stored = TRY(database::dao::query_provider_by_id(*db, id, "copilot"));
    if (stored && quvix::provider::is_official_or_without_provider_block(*stored))
        return AppError::localized("copilot.switch.unsupported",
                                   "GitHub Copilot CLI 的官方卡片不需要启用，用「打开终端」启动即可",
                                   "GitHub Copilot CLI official cards are not enabled; use Open terminal to start one");
    return copilot_config::remove_copilot_provider_from_live(id, state);
}

class CopilotModule final : public ClientModule {
  public:
    AppType app() const override { return AppType::Copilot; }
    std::string_view label() const override { return "GitHub Copilot CLI"; }
    std::string_view log_name() const override { return "Copilot"; }
    bool additive() const override { return true; }
    std::vector<std::filesystem::path> live_files() const override {
        return {copilot_config::get_copilot_providers_path()};
    }
    bool holds_client_config_lock() const override { return true; }

    Result<std::filesystem::path> prompt_file_path() const override {
        return client_paths::get_copilot_home_dir() / "copilot-instructions.md";
    }

    Result<Json> read_live_settings() const override { return copilot_config::read_copilot_live_config(); }
    Result<bool> live_has_provider(const std::string& id) const override {
        return copilot_config::copilot_provider_exists(id);
    }

    // The CLI holds one model at a time: its settings are imported like a single-provider
    // client's.
    bool imports_live_as_default() const override { return true; }
    Result<std::optional<Json>> read_live_for_import() const override {
        // Nothing to import while the CLI has no settings file at all.
        if (!live_path_present(client_paths::get_copilot_home_dir() / "settings.json")) return std::optional<Json>();
        Json live = TRY(copilot_config::read_copilot_live_config());
        // A CLI on GitHub's own default model has nothing to import.
        if (!copilot_config::copilot_env_model_is_set(live)) return std::optional<Json>();
        return std::optional<Json>(std::move(live));
    }
    void describe_imported_default(Provider& provider) const override {
        provider.name = "GitHub Copilot";
        provider.category = "official";
        provider.websiteUrl = "https://github.com/features/copilot/cli";
        provider.icon = "githubcopilot";
    }
    // The CLI's current provider is the one its own settings name, never a stored mark.
    bool marks_imported_default_current() const override { return false; }

    Result<void> validate_settings(const Provider& provider) const override {
        return copilot_config::validate_copilot_settings(provider.id, provider.settingsConfig);
    }

    // Written by its own switch, which checks the card first.
    Result<void> apply_live(const store::AppState&, const Provider&) const override { return {}; }

    // Official cards were never written, so there is nothing of theirs to take out.
    std::optional<Result<void>> remove_from_live_by_itself(const store::AppState& state,
                                                           const std::string& id) const override {
        return copilot_module_remove(state, id);
    }

    std::optional<Result<SwitchResult>> switch_by_itself(const store::AppState& state,
                                                         const std::string& id) const override {
        if (auto applied = copilot_config::apply_copilot_provider_to_live(state, id); !applied)
            return Result<SwitchResult>(std::unexpected(applied.error()));
        return Result<SwitchResult>(SwitchResult{});
    }
    bool undoes_unrecorded_live_write() const override { return false; }
    bool counts_as_official_in_editor(const Provider& provider) const override {
        return quvix::provider::is_official_or_without_provider_block(provider);
    }

    // Official cards (and cards without a provider block) are never written into the CLI's
    // files.
    bool writes_new_provider_live(const Provider& provider) const override {
        return !quvix::provider::is_official_or_without_provider_block(provider);
    }
    std::optional<Result<bool>> add_checked_by_itself(const store::AppState& state, const Provider& provider,
                                                      bool write_live) const override {
        return services::provider::add_new_copilot_provider(state, provider, write_live);
    }

    ResyncStep resync_step() const override { return ResyncStep::OwnServices; }
    std::optional<Result<void>> delete_by_itself(const store::AppState& state, const std::string& id) const override {
        return services::provider::delete_copilot_provider_and_entry(state, id);
    }
};

} // namespace

const ClientModule& copilot_module() {
    static const CopilotModule module;
    return module;
}

} // namespace quvix::clients

namespace quvix::copilot_config {

Result<void> apply_copilot_provider_to_live(const store::AppState& state, const std::string& id) {
    auto db = TRY(store::require_database(state));
    auto stored = TRY(database::dao::query_provider_by_id(*db, id, "copilot"));
    if (!stored) return services::provider::provider_not_found_error(id);
    if (quvix::provider::is_official_or_without_provider_block(*stored))
        return AppError::localized("copilot.switch.unsupported",
                                   "GitHub Copilot CLI 的官方卡片不需要启用，用「打开终端」启动即可",
                                   "GitHub Copilot CLI official cards are not enabled; use Open terminal to start one");
    TRY_VOID(services::provider::validate_provider_settings_shape(AppType::Copilot, *stored));
    services::provider::ensure_provider_meta(*stored).liveConfigManaged = true;
    return add_copilot_provider_to_live(id, stored->settingsConfig, state, *stored);
}

} // namespace quvix::copilot_config
