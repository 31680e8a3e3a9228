#include "clients/kimi/module.h"

#include <fmt/format.h>

#include "clients/kimi/kimi_lock.h"
#include "clients/kimi/paths.h"
#include "clients/kimi/provider_settings.h"
#include "database/dao/providers.h"

namespace quvix::clients {

namespace {

class KimiModule final : public ClientModule {
  public:
    AppType app() const override { return AppType::Kimi; }
    std::string_view label() const override { return "Kimi Code"; }
    std::string_view log_name() const override { return "Kimi"; }
    bool additive() const override { return true; }
    std::vector<std::filesystem::path> live_files() const override {
        return {client_paths::get_kimi_config_toml_path()};
    }
    bool holds_client_config_lock() const override { return true; }

    Result<std::filesystem::path> prompt_file_path() const override {
        return client_paths::get_kimi_code_home_dir() / "AGENTS.md";
    }

    Result<Json> read_live_settings() const override { return kimi_config::read_kimi_live_config(); }
    Result<bool> live_has_provider(const std::string& id) const override {
        return TRY(kimi_config::read_kimi_live_config()).contains(id);
    }

    Result<void> validate_settings(const Provider& provider) const override {
        return kimi_config::validate_kimi_provider_settings(provider.id, provider.settingsConfig);
    }

    // Kimi's live entry is written under its configuration lock.
    Result<void> apply_live(const store::AppState&, const Provider& provider) const override {
        return services::provider::kimi_live_provider_locked(provider.id, provider.settingsConfig);
    }
    Result<void> remove_live(const store::AppState&, const std::string& id) const override {
        return services::provider::kimi_live_provider_locked(id, std::nullopt);
    }

    std::optional<Result<void>> remove_from_live_by_itself(const store::AppState& state,
                                                           const std::string& id) const override {
        return services::provider::remove_kimi_provider_from_live_locked(id, state);
    }

    std::optional<Result<SwitchResult>> switch_found_by_itself(const store::AppState& state,
                                                               const Provider& provider) const override {
        return kimi_module_switch(state, provider);
    }

    std::optional<Result<bool>> add_unchecked_by_itself(const store::AppState&, Provider& provider,
                                                        std::optional<bool>) const override {
        if (kimi_config::is_kimi_oauth_provider_config(provider.settingsConfig))
            return Result<bool>(AppError::invalid_input("Manage Kimi official accounts in the Authorization Center"));
        return std::nullopt;
    }
    std::optional<Result<bool>> add_checked_by_itself(const store::AppState& state, const Provider& provider,
                                                      bool write_live) const override {
        return kimi_module_add(state, provider, write_live);
    }

    ResyncStep resync_step() const override { return ResyncStep::OwnServices; }
    std::optional<Result<void>> delete_by_itself(const store::AppState& state, const std::string& id) const override {
        return kimi_module_delete(state, id);
    }

  private:
    static Result<bool> kimi_module_add(const store::AppState& state, const Provider& provider, bool write_live) {
        auto db = TRY(store::require_database(state));
        const auto taken = [&]() {
            return AppError::invalid_input(fmt::format("kimi provider key '{}' already exists", provider.id));
        };
        if (TRY(database::dao::query_provider_by_id(*db, provider.id, "kimi"))) return taken();
        if (TRY(kimi_config::kimi_provider_exists(provider.id))) return taken();
        if (!write_live) {
            TRY_VOID(database::dao::upsert_provider_row(*db, "kimi", provider, database::dao::ReplaceEndpoints::No));
            return true;
        }
        // `config.toml` first, then the row; a row that cannot be saved puts the file back.
        TRY_VOID(services::provider::save_kimi_provider_locked(provider.id, provider.settingsConfig, true, state,
                                                               provider));
        return true;
    }

    static Result<SwitchResult> kimi_module_switch(const store::AppState& state, const Provider& provider) {
        // A card bound to a signed-in Kimi account needs that account on this computer.
        TRY_VOID(services::provider::resolve_kimi_provider_credentials(provider.settingsConfig));
        Provider copy = provider;
        services::provider::ensure_provider_meta(copy).liveConfigManaged = true;
        TRY_VOID(services::provider::switch_kimi_provider_locked(copy.id, copy.settingsConfig, copy, state));
        return SwitchResult{};
    }

    static Result<void> kimi_module_delete(const store::AppState& state, const std::string& id) {
        Json live = TRY(kimi_config::read_kimi_live_config());
        if (auto entry = live.find(id); entry != live.end() && kimi_config::is_kimi_oauth_provider_config(*entry))
            return AppError::invalid_input("Manage Kimi official accounts in the Authorization Center");
        // The entry leaves `config.toml` and the row goes with it; a failed row deletion puts
        // the file back. The signed-in account's own credentials belong to the Kimi sign-in,
        // which is not in this build, so nothing else is cleaned up here.
        return services::provider::remove_kimi_provider_locked(id, state);
    }
};

} // namespace

const ClientModule& kimi_module() {
    static const KimiModule module;
    return module;
}

} // namespace quvix::clients
