#include "clients/mcode/module.h"

#include "clients/mcode/mcode_config.h"
#include "clients/mcode/paths.h"

namespace quvix::clients {

namespace {

class McodeModule final : public ClientModule {
  public:
    AppType app() const override { return AppType::Mcode; }
    std::string_view label() const override { return "mcode"; }
    std::string_view log_name() const override { return "Mcode"; }
    bool additive() const override { return true; }
    std::vector<std::filesystem::path> live_files() const override {
        return {client_paths::get_mcode_config_yaml_path()};
    }
    bool holds_client_config_lock() const override { return true; }

    Result<std::filesystem::path> prompt_file_path() const override {
        return client_paths::get_mcode_data_dir() / "AGENTS.md";
    }

    Result<Json> read_live_settings() const override { return mcode_config::read_mcode_live_config(); }
    Result<bool> live_has_provider(const std::string& id) const override {
        return TRY(mcode_config::read_mcode_live_config()).contains(id);
    }

    Result<void> validate_settings(const Provider& provider) const override {
        return mcode_config::validate_mcode_provider_settings(provider.id, provider.settingsConfig);
    }

    Result<void> apply_live(const store::AppState&, const Provider& provider) const override {
        return mcode_config::upsert_mcode_provider(provider.id, provider.settingsConfig);
    }
    Result<void> remove_live(const store::AppState&, const std::string& id) const override {
        return mcode_config::remove_mcode_provider(id);
    }

    // A new entry never replaces one already in mcode's file under the same id.
    Result<void> add_live(const store::AppState&, const Provider& provider, bool replaces_stored) const override {
        return replaces_stored ? mcode_config::upsert_mcode_provider(provider.id, provider.settingsConfig)
                               : mcode_config::add_mcode_provider(provider.id, provider.settingsConfig);
    }

    ResyncStep resync_step() const override { return ResyncStep::OwnServices; }
    DeleteRule delete_rule() const override { return DeleteRule::LiveEntryFirst; }
};

} // namespace

const ClientModule& mcode_module() {
    static const McodeModule module;
    return module;
}

} // namespace quvix::clients
