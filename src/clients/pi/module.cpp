#include "clients/pi/module.h"

#include "clients/pi/paths.h"
#include "clients/pi/pi_models.h"
#include "clients/pi/pi_prompt_files.h"
#include "clients/pi/pi_providers.h"
#include "clients/shared/folder_status.h"
#include "clients/predicates.h"

namespace quvix::clients {

namespace {

class PiModule final : public ClientModule {
  public:
    AppType app() const override { return AppType::Pi; }
    SkillDirKind skill_dir_kind() const override { return SkillDirKind::NativeByPresence; }
    std::string_view label() const override { return "pi"; }
    std::string_view log_name() const override { return "Pi"; }
    bool additive() const override { return true; }
    std::vector<std::filesystem::path> live_files() const override {
        std::vector<std::filesystem::path> files;
        for (auto path : {client_paths::pi_models_json_path(), client_paths::pi_settings_json_path()})
            if (path) files.push_back(std::move(*path));
        return files;
    }

    // ---- updating, editor saves, lists and folders ----
    Result<bool> live_file_holds(const std::string& id, bool strict) const override {
        auto entries = pi_config::read_pi_live_entries();
        if (!entries) return strict ? Result<bool>(std::unexpected(entries.error())) : Result<bool>(false);
        return entries->contains(id);
    }
    // Pi keeps its file and rows together in a service of its own.
    std::optional<Result<bool>> update_unchecked_by_itself(const store::AppState& state,
                                                           const std::optional<std::string>& original_id,
                                                           Provider& provider) const override {
        return services::provider::update_pi_provider(state, original_id, std::move(provider));
    }
    std::optional<Result<database::dao::ProviderList>> list_synced_with_live(const store::AppState& state,
                                                                             database::DatabaseHandle&) const override {
        return services::provider::list_pi_providers_synced(state);
    }
    Result<std::filesystem::path> config_dir() const override { return client_paths::resolve_pi_agent_dir(); }
    Result<FolderStatus> config_status() const override {
        std::filesystem::path dir = TRY(client_paths::resolve_pi_agent_dir());
        std::filesystem::path models = TRY(client_paths::pi_models_json_path());
        return folder_status_of(models, dir);
    }
    std::pair<std::string, std::string> endpoint_and_key(const Json& settings) const override {
        // The key may name where it is kept; a rule that fails gives "".
        return {quvix::provider::pi_style_base_url(settings),
                pi_config::resolve_pi_api_key(quvix::provider::settings_string_at(settings, "apiKey"))};
    }


    Result<std::filesystem::path> prompt_file_path() const override {
        return TRY(client_paths::resolve_pi_agent_dir()) / "AGENTS.md";
    }

    // `AGENTS.md` is shared with Pi and the user's editor: it decides which prompt is enabled and
    // is changed only under the revision check.
    PromptFileMode prompt_file_mode() const override { return PromptFileMode::Revisioned; }
    Result<std::unique_ptr<LockedPromptFile>> lock_prompt_file() const override {
        return pi_config::lock_pi_agents_md_file();
    }

    Result<Json> read_live_settings() const override {
        return AppError::invalid_input("Pi providers are read from Pi's native models file");
    }
    Result<bool> live_has_provider(const std::string& id) const override { return pi_config::pi_models_has_key(id); }

    Result<void> validate_settings(const Provider& provider) const override {
        return pi_config::validate_pi_provider_settings(provider.id, provider.settingsConfig);
    }

    // Pi's providers are written by the Pi provider service, which keeps models and rows together.
    Result<void> apply_live(const store::AppState&, const Provider&) const override {
        return AppError::invalid_input("Pi providers use the Pi provider service");
    }
    Result<void> remove_live(const store::AppState& state, const std::string& id) const override {
        return services::provider::remove_pi_provider_from_live(state, id);
    }

    std::optional<Result<void>> remove_from_live_by_itself(const store::AppState& state,
                                                           const std::string& id) const override {
        return services::provider::remove_pi_provider_from_live(state, id);
    }

    std::optional<Result<SwitchResult>> switch_by_itself(const store::AppState& state,
                                                         const std::string& id) const override {
        return services::provider::switch_pi_provider(state, id);
    }
    bool undoes_unrecorded_live_write() const override { return false; }

    // Its files and rows are kept together by its own provider service.
    std::optional<Result<bool>> add_unchecked_by_itself(const store::AppState& state, Provider& provider,
                                                        std::optional<bool> add_to_live) const override {
        return services::provider::add_pi_provider(state, std::move(provider), add_to_live.value_or(true));
    }

    ResyncStep resync_step() const override { return ResyncStep::OwnServices; }
    std::optional<Result<void>> delete_by_itself(const store::AppState& state, const std::string& id) const override {
        return services::provider::delete_pi_provider(state, id);
    }
};

} // namespace

const ClientModule& pi_module() {
    static const PiModule module;
    return module;
}

} // namespace quvix::clients
