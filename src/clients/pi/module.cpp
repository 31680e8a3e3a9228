#include "clients/pi/module.h"

#include "clients/pi/paths.h"
#include "clients/pi/pi_models.h"
#include "clients/pi/pi_providers.h"

namespace quvix::clients {

namespace {

class PiModule final : public ClientModule {
  public:
    AppType app() const override { return AppType::Pi; }
    std::string_view label() const override { return "pi"; }
    std::string_view log_name() const override { return "Pi"; }
    bool additive() const override { return true; }
    std::vector<std::filesystem::path> live_files() const override {
        std::vector<std::filesystem::path> files;
        for (auto path : {client_paths::pi_models_json_path(), client_paths::pi_settings_json_path()})
            if (path) files.push_back(std::move(*path));
        return files;
    }

    Result<std::filesystem::path> prompt_file_path() const override {
        return TRY(client_paths::resolve_pi_agent_dir()) / "AGENTS.md";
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
