#include "clients/codex/module.h"
#include "clients/codex/codex_client_commands.h"
#include "clients/codex/codex_quota.h"
#include "clients/codex/codex_session_commands.h"
#include "clients/codex/live_provider.h"
#include "clients/codex/quvix_endpoint.h"
#include "clients/codex/quvix_group.h"
#include "clients/codex/tool_facts.h"

#include <filesystem>

#include "clients/codex/codex_apply.h"
#include "clients/codex/codex_config.h"
#include "clients/codex/codex_live_write.h"
#include "clients/codex/codex_projection.h"
#include "clients/codex/editor_save.h"
#include "clients/codex/history/migrations.h"
#include "clients/codex/history/state_db.h"
#include "clients/codex/link_config.h"
#include "clients/codex/mcp.h"
#include "clients/codex/quvix_codex.h"
#include "clients/codex/reachability.h"
#include "clients/codex/sessions/rollout_state.h"
#include "clients/codex/sessions/session_list.h"
#include "clients/codex/signin/account_quota.h"
#include "clients/codex/signin/browser_login.h"
#include "clients/codex/signin/codex_oauth_commands.h"
#include "clients/codex/signin/codex_oauth_state.h"
#include "clients/codex/usage/importer.h"
#include "clients/predicates.h"
#include "clients/shared/common_config/containment.h"
#include "clients/shared/common_config/extract.h"
#include "clients/shared/common_config/legacy.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/mcp_json_file.h"
#include "clients/shared/mcp_rows.h"
#include "clients/shared/module_support.h"
#include "clients/shared/reachability.h"
#include "clients/shared/tray_refusal.h"

namespace quvix::clients::codex {

namespace {

// The fixed rules of its providers.
constexpr ProviderPolicy kCodexProviderPolicy{.takes_universal_providers = true,
                                              .enables_common_config_on_add = true,
                                              .switch_path = SwitchPath::LiveOperationFromPrevious};

constexpr ProviderSteps kCodexProviderSteps{.save_from_editor = save_codex_provider_from_editor,
                                            .save_new_provider = save_new_codex_provider,
                                            .save_updated_provider = update_codex_provider,
                                            .note_before_switch = codex_history_bucket,
                                            .hint_after_switch = codex_history_hint};

constexpr ProviderAddress kCodexProviderAddress{.endpoint_and_key = codex_endpoint_and_key,
                                                .reachability_target = codex_reachability_target};

class CodexModule final : public ModuleWithFacets<CodexModule>,
                          public CodexQuvixGroup,
                          public ProviderLive,
                          public ProviderWorkflow,
                          public UsageImporter {
  public:
    // ---- provider facets ----
    CodexModule()
        : ProviderLive(this, kCodexProviderPolicy, kCodexProviderAddress),
          ProviderWorkflow(this, kCodexProviderPolicy, kCodexProviderSteps) {}

    // ---- service facets ----
    // Request-log rows only: the roll-ups wait for the end of the bulk scope.
    bool imports_in_bulk() const override { return true; }

    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return usage::import_codex_session_usage(db);
    }
    std::unique_ptr<PreparedUsageImport> prepare_session_usage(database::DatabaseHandle& db) const override {
        return usage::prepare_codex_session_usage(db, codex::get_codex_config_dir());
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }
    bool rebuilds_usage() const override { return true; }
    Result<void> reset_session_usage(database::DatabaseHandle& db) const override {
        return usage::reset_codex_session_usage(db, codex::get_codex_config_dir());
    }

    // ---- updating, editor saves, lists and folders ----
    // An official card drops the block older versions generated for the official route.
    Result<void> normalize_updated_settings(Provider& provider) const override {
        if (provider.category != quvix::clients::kOfficialCategory) return ok();
        return normalize_codex_provider_config(provider.settingsConfig);
    }
    Result<void> write_live(const app::AppState& state, const Provider* previous, const Provider& provider,
                            LiveWriteMode mode) const override {
        return write_codex_live(state, previous, provider, mode);
    }
    Result<void> apply_live(const app::AppState& state, const Provider& provider) const override {
        // The provider is its own previous version: its owned keys are rewritten in place, and
        // "apply" never moves the current provider.
        return write_codex_live(state, &provider, provider, LiveWriteMode::Apply);
    }

    Result<Json> editor_view(app::Application& app, const Json& settings, const std::optional<std::string>& category,
                             const std::optional<std::string>& provider_id,
                             const std::optional<ProviderMeta>& meta) const override {
        auto view = build_codex_editor_view_for_app(app, settings, category, provider_id, meta);
        if (!view) return Result<Json>(std::unexpected(view.error()));
        return Result<Json>(format::toml::write_provider_editor_view(*view));
    }

    // The history backups are written by the unify migration, the legacy migration and the
    // restore, which take the history lock.
    std::unique_lock<std::mutex> lock_own_backups() const override { return history::lock_codex_history(); }

  private:
    void after_switch_write(const Provider& provider, SwitchResult& result) const override {
        warn_codex_auth_left_after_switch(provider, result);
    }

  public:
    // ---- rows ----
    static constexpr ModuleRows rows{
        .identity = ClientIdentity{.app = AppType::Codex,
                                   .label = "codex",
                                   .log_name = "Codex",
                                   .holds_desktop_app_data = true,
                                   .config_dir = &path_of<&get_codex_config_dir>,
                                   .config_status = &codex_config_status},
        .provider_live = LiveRow{.files = codex_live_file_paths,
                                 .read = read_codex_live_settings,
                                 .validate = validate_codex_provider,
                                 .read_for_import = read_codex_live_for_import,
                                 .reset = codex_reset_files,
                                 .reads_environment = codex_reads_environment_variable,
                                 .snippet_format = SnippetFormat::Toml,
                                 .extract_common = shared::common_config::extract_codex_common_config,
                                 .strip_common = shared::common_config::strip_codex_common_config_text,
                                 .holds_common = shared::common_config::legacy_uses_codex_snippet,
                                 .universal = &UniversalProviderApps::codex,
                                 .from_universal = universal_provider_to_codex,
                                 .sign_in_at = kCodexCardSignIns},
        .mcp = shared::direct_mcp_row<&get_codex_config_toml_path, &upsert_codex_mcp_server, &remove_codex_mcp_server,
                                      &import_codex_mcp_servers>(
            // Codex keeps one kind of URL server.
            McpRow{.as_written = &shared::url_mcp_server_read_back_as_http}),
        .prompt = PromptRow{.dir = []() -> Result<std::filesystem::path> {
            return shared::parent_dir_or_home_fallback(get_codex_auth_json_path(), ".codex");
        }},
        .skills = SkillsRow{},
        .sessions = []() -> SessionRecord {
            return {.provider_id = "codex",
                    .roots = sessions::codex_session_roots,
                    .scan = sessions::scan_codex_sessions,
                    .scan_shared = sessions::scan_codex_sessions_shared,
                    .load = sessions::load_codex_session_messages,
                    .delete_file = delete_source<sessions::delete_codex_session>,
                    // Codex's image tool writes its pictures here, outside the session folders.
                    .image_dirs = []() -> std::vector<std::filesystem::path> {
                        return {get_codex_config_dir() / "visualizations"};
                    }};
        },
        .tray = TrayRecord{.counts_as_official = detect_codex_direct_provider,
                           .sign_in_account = signin::codex_oauth_account_of,
                           .sign_in_account_quota = signin::query_bound_codex_account_quota},
        .sign_in_quota = SignInQuotaRecord{.read = query_codex_cli_quota},
        // Groups named after Codex speak only its protocol.
        .quvix_key_target = QuvixKeyRow{.platforms = {"openai", "cn_models"},
                                        .runs_openai_models = true,
                                        .claims_group_names_with = "codex"},
        .quvix_endpoint_target = codex_quvix_endpoint_target,
        .own_link_import = &codex_link_import,
        .tool = &codex::tool_facts,
        .official_cards = OfficialCards{.tray_refuses = shared::tray_refuses_codex_style,
                                        .describe_imported_default = describe_imported_codex_default,
                                        .card_on_request = "codex-official",
                                        .counts_as_official_in_editor = codex_counts_as_official},
        // The sign-in manager the live write is handed, and the same manager as the commands' state;
        // the maker-service upkeep (defaults upgrade, then the model catalogue refresh); the history
        // migrations.
        .startup_steps =
            StartupSteps{
                .app_state_parts = signin::add_codex_oauth_to_app_state,
                .after_seeds = run_quvix_codex_startup_upkeep,
                .migrations = history::run_codex_history_migrations_task,
                .sign_in_states = signin::register_codex_oauth_state,
                .sign_in_flush = signin::flush_codex_oauth_state,
            },
        .page_commands = {register_codex_client_commands, register_codex_session_commands,
                          signin::register_codex_oauth_commands},
        .history_unify = HistoryUnifyTarget{.reapply = reapply_official_codex_provider_for_app,
                                            .unify = unify_codex_official_history}};
};

} // namespace

const ClientModule& codex_module() {
    static const CodexModule module;
    return module;
}

} // namespace quvix::clients::codex
