#include "clients/agy/module.h"

#include "clients/agy/agy_config.h"
#include "clients/agy/paths.h"
#include "clients/predicates.h"
#include "clients/registry.h"
#include "config/paths.h"
#include "clients/agy/paths.h"
#include "clients/shared/folder_status.h"

namespace quvix::clients {

namespace {

AppError agy_module_switch_refused() {
    return AppError::localized("agy.switch.unsupported", "Antigravity 的卡片不需要启用，用「打开终端」启动即可",
                               "Antigravity cards are not enabled; use Open terminal to start one");
}

class AgyModule final : public ClientModule {
  public:
    AppType app() const override { return AppType::Agy; }
    // Skills live in the configuration every key profile shares, not in the CLI's own folder.
    Result<std::filesystem::path> skills_dir() const override {
        return client_paths::get_agy_shared_config_dir() / "skills";
    }
    SkillDirKind skill_dir_kind() const override { return SkillDirKind::Native; }
    bool toggles_skills_as_one_step() const override { return true; }
    std::string_view label() const override { return "Antigravity"; }
    std::string_view log_name() const override { return "Agy"; }
    bool additive() const override { return false; }
    std::vector<std::filesystem::path> live_files() const override { return {client_paths::get_agy_settings_path()}; }

    // ---- updating, editor saves, lists and folders ----
    // Antigravity's cards are launched, not written: saving the current one writes nothing.
    bool rewrites_live_on_update() const override { return false; }
    Result<std::filesystem::path> config_dir() const override { return client_paths::get_agy_cli_dir(); }
    Result<FolderStatus> config_status() const override {
        return folder_status_of(client_paths::get_agy_settings_path(), client_paths::get_agy_cli_dir());
    }
    std::pair<std::string, std::string> endpoint_and_key(const Json& settings) const override {
        return quvix::provider::gemini_env_endpoint(settings);
    }


    Result<std::filesystem::path> prompt_file_path() const override {
        // Antigravity's shared folder, not its CLI folder.
        return config::resolve_home_dir() / ".gemini" / "config" / "AGENTS.md";
    }

    Result<Json> read_live_settings() const override { return agy_config::read_agy_live_config(); }

    // The client's file never holds a key or endpoint: only a model makes it worth a card.
    Result<std::optional<Json>> read_live_for_import() const override {
        Json settings = TRY(agy_config::read_agy_live_config());
        if (!agy_config::agy_settings_has_provider_values(settings)) return std::optional<Json>();
        return std::optional<Json>(std::move(settings));
    }
    // Antigravity signs in with the user's Google account: its own configuration is the
    // official one.
    void describe_imported_default(Provider& provider) const override { provider.category = "official"; }

    // Its cards hold Gemini's settings form and pass Gemini's check.
    Result<void> validate_settings(const Provider& provider) const override {
        return client_module(AppType::Gemini).validate_settings(provider);
    }

    // Its cards are started from a terminal, never written into the client's files.
    Result<void> apply_live(const store::AppState&, const Provider&) const override { return {}; }

    std::optional<Result<SwitchResult>> switch_by_itself(const store::AppState&, const std::string&) const override {
        return Result<SwitchResult>(agy_module_switch_refused());
    }
    bool marks_current_before_apply() const override { return true; }
    bool counts_as_official_in_editor(const Provider& provider) const override {
        return quvix::provider::is_official_provider(provider);
    }
    // It keeps no provider in files of its own: a new card is saved and never made current.
    bool first_provider_becomes_current() const override { return false; }

    DeleteRule delete_rule() const override { return DeleteRule::RowOnly; }
};

} // namespace

const ClientModule& agy_module() {
    static const AgyModule module;
    return module;
}

} // namespace quvix::clients
