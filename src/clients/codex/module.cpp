#include "clients/codex/module.h"
#include "clients/codex/codex_client_commands.h"
#include "clients/codex/codex_quota.h"
#include "clients/codex/codex_session_commands.h"
#include "clients/codex/quvix_endpoint.h"
#include "clients/codex/quvix_group.h"
#include "clients/codex/test_origin.h"
#include "clients/codex/tool_facts.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "clients/codex/codex_apply.h"
#include "clients/codex/codex_auth.h"
#include "clients/codex/codex_config.h"
#include "clients/codex/codex_direct_auth.h"
#include "clients/codex/codex_live_write.h"
#include "clients/codex/editor_save.h"
#include "clients/codex/history/migrations.h"
#include "clients/codex/history/state_db.h"
#include "clients/codex/link_config.h"
#include "clients/codex/managed_auth.h"
#include "clients/codex/mcp.h"
#include "clients/codex/model_catalog.h"
#include "clients/codex/quvix_codex.h"
#include "clients/codex/reachability.h"
#include "clients/codex/sessions/rollout_state.h"
#include "clients/codex/sessions/session_list.h"
#include "clients/codex/signin/account_quota.h"
#include "clients/codex/signin/browser_login.h"
#include "clients/codex/signin/codex_oauth_commands.h"
#include "clients/codex/signin/codex_oauth_state.h"
#include "clients/codex/usage/importer.h"
#include "clients/live_commit.h"
#include "clients/predicates.h"
#include "clients/shared/common_config/containment.h"
#include "clients/shared/common_config/extract.h"
#include "clients/shared/common_config/legacy.h"
#include "clients/shared/current_provider.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/mcp_rows.h"
#include "clients/shared/module_support.h"
#include "clients/shared/reachability.h"
#include "clients/shared/tray_refusal.h"
#include "config/paths.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "database/dao/providers.h"
#include "live/live_engine.h"
#include "live/live_operation.h"
#include "platform/known_folders.h"
#include "settings/accessors.h"

namespace quvix::clients::codex {

namespace {

std::optional<std::string> codex_module_bucket() {
    auto text = codex::read_codex_config_toml_text();
    if (!text) return std::nullopt;
    return history::read_codex_model_provider(*text);
}

Result<void> codex_module_validate(const Provider& provider) {
    const Json& s = provider.settingsConfig;
    if (!s.is_object()) return shared::settings_not_object_error("codex", "Codex");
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
    return codex::validate_codex_config_toml_text(config->get_ref<const std::string&>());
}

// Official when the imported settings hold a sign-in credential and no key of their own.
std::string codex_module_import_category(const Json& settings) {
    const Json* auth = nullptr;
    std::optional<std::string> config_text;
    if (settings.is_object()) {
        if (auto found = settings.find("auth"); found != settings.end()) auth = &*found;
        if (auto found = settings.find("config"); found != settings.end() && found->is_string())
            config_text = found->get<std::string>();
    }
    if (!config_text) config_text = std::string();
    bool has_key = codex::extract_codex_api_key(auth, config_text).has_value();
    bool has_credential = auth && codex::codex_auth_json_has_any_credential(*auth);
    return !has_key && has_credential ? "official" : "custom";
}

// Whether `auth.json` holds only what the provider itself writes there: its own file as it was
// taken over, or its own API key and no sign-in.
bool codex_module_auth_is_providers_own(const Provider& provider, const std::filesystem::path& auth_path) {
    auto bytes = live::read_file_if_exists(auth_path.string());
    if (!bytes || !*bytes) return false;
    if (codex::user_codex_auth_file_text(provider.settingsConfig) == **bytes) return true;
    auto file = parse_json(**bytes);
    if (!file || !codex::codex_auth_is_api_key_only(*file)) return false;
    Json own = Json::object();
    if (provider.settingsConfig.is_object())
        if (auto auth = provider.settingsConfig.find("auth"); auth != provider.settingsConfig.end()) own = *auth;
    auto own_key = codex::get_codex_auth_openai_api_key(own);
    return own_key && codex::get_codex_auth_openai_api_key(*file) == own_key;
}

// The settings' unify-history switch, turned on: the official history kept so far moves.
Result<HistoryUnifyOutcome> codex_module_unify_history() {
    auto outcome = TRY(history::run_codex_official_history_unify_migration());
    return HistoryUnifyOutcome{outcome.migrated_jsonl_files, outcome.migrated_state_rows, outcome.skip_reason};
}

// The fixed rules of its providers.
constexpr ProviderPolicy kCodexProviderPolicy{
    .takes_universal_providers = true,
    .enables_common_config_on_add = true,
    .switch_path = SwitchPath::LiveOperationFromPrevious,
};

Result<void> codex_module_write_live(const app::AppState& state, const Provider* previous, const Provider& provider,
                                     LiveWriteMode mode) {
    auto db = TRY(app::require_database(state));
    std::optional<Provider> previous_copy = previous ? std::optional<Provider>(*previous) : std::nullopt;
    codex::CodexWriteContext context;
    context.services = live_commit_services(state.db);
    context.sign_in = state.codex_oauth;
    context.engine_dir = live::quvix_data_dir();
    return codex::write_codex_provider_live_op(
        *db, context, format::toml::EditorMerge{},
        codex::CodexProviderWrite{previous_copy, provider, mode == LiveWriteMode::Switch});
}

// The first Codex provider: rendered before anything is saved, written live as a switch,
// and on a failed write the catalogue is put back (unless the engine still holds the write).
Result<bool> codex_module_add_first(const app::AppState& state, database::DatabaseHandle& db,
                                    const Provider& provider) {
    namespace dao = database::dao;
    TRY_VOID(codex::check_codex_live_plan(db, provider));
    auto previous = TRY(dao::query_provider_by_id(db, provider.id, "codex"));
    TRY_VOID(dao::upsert_provider_row(db, "codex", provider, dao::ReplaceEndpoints::No));
    auto written = codex_module_write_live(state, nullptr, provider, LiveWriteMode::Switch);
    if (written) return true;
    if (live::has_unsettled_live_operation(live::quvix_data_dir(), "codex")) return written.error();
    auto restored = previous ? dao::upsert_provider_row(db, "codex", *previous, dao::ReplaceEndpoints::No)
                             : dao::delete_provider_row(db, "codex", provider.id);
    if (!restored)
        return AppError::message(fmt::format("新增首个 Codex 供应商失败: {}; 恢复供应商数据同时失败: {}",
                                             written.error().display(), restored.error().display()));
    return written.error();
}

// A provider added while another is current is only stored; the first one is written live
// as a switch. Codex holds no configuration lock of its own: its unfinished live operation is
// settled first, as the common add does.
Result<bool> codex_module_save_new(const app::AppState& state, const Provider& provider, bool) {
    auto settled = TRY(shared::settle_client_config_for_app(state, AppType::Codex));
    auto db = TRY(app::require_database(state));
    auto current = TRY(shared::get_current_provider_for_app(state, AppType::Codex));
    if (current) {
        TRY_VOID(database::dao::upsert_provider_row(*db, "codex", provider, database::dao::ReplaceEndpoints::No));
        return true;
    }
    return codex_module_add_first(state, *db, provider);
}

// Threads stay in the `model_provider` bucket they were written under: a switch that moves
// between the built-in buckets tells how many stay behind, unless the histories are unified.
// The bucket before the switch; a failure to read it only leaves the hint out.
void codex_module_history_hint(const std::optional<std::string>& before, SwitchResult& result) {
    if (!before) return;
    auto after_text = codex::read_codex_config_toml_text();
    if (!after_text) return;
    if (auto split = history::compute_codex_history_split(before, *after_text))
        result.codexHistorySplit = std::move(*split);
}

constexpr ProviderSteps kCodexProviderSteps{
    .save_from_editor = codex::save_codex_provider_from_editor,
    .save_new_provider = codex_module_save_new,
    .save_updated_provider = codex::update_codex_provider,
    .note_before_switch = codex_module_bucket,
    .hint_after_switch = codex_module_history_hint,
};

constexpr ProviderAddress kCodexProviderAddress{.endpoint_and_key = codex_endpoint_and_key,
                                                .reachability_target = codex_reachability_target};

// The official category, or a card that uses Codex's own sign-in route (official or direct
// login).
bool codex_module_counts_as_official(const Provider& provider) {
    if (provider.category == std::optional<std::string>("official")) return true;
    return codex::uses_codex_official_login(provider);
}

class CodexModule final : public ModuleWithFacets<CodexModule>,
                          public codex::CodexQuvixGroup,
                          public ProviderLive,
                          public ProviderWorkflow,
                          public UsageImporter {
  public:
    static constexpr OfficialCards kOfficialCards{
        .tray_refuses = shared::tray_refuses_codex_style,
        .describe_imported_default =
            [](Provider& provider) { provider.category = codex_module_import_category(provider.settingsConfig); },
        .card_on_request = "codex-official",
        .counts_as_official_in_editor = codex_module_counts_as_official};
    // ---- page commands ----
    static constexpr AddPageCommands kPageCommands[] = {register_codex_client_commands, register_codex_session_commands,
                                                        signin::register_codex_oauth_commands};
    static constexpr HistoryUnifyTarget kHistoryUnify{.reapply = reapply_official_codex_provider_for_app,
                                                      .unify = codex_module_unify_history};
    static constexpr SignInQuotaRecord kSignInQuota{.read = query_codex_cli_quota};
    static constexpr TrayRecord kTray{.counts_as_official = quvix::clients::is_codex_oauth_provider,
                                      .sign_in_account = signin::bound_codex_account,
                                      .sign_in_account_quota = signin::query_bound_codex_account_quota};
    // ---- Quvix keys ----
    // Groups named after Codex speak only its protocol.
    static constexpr QuvixKeyRow kQuvixKey{
        .platforms = {"openai", "cn_models"}, .runs_openai_models = true, .claims_group_names_with = "codex"};
    // ---- provider facets ----
    CodexModule()
        : ProviderLive(this, kCodexProviderPolicy, kCodexProviderAddress),
          ProviderWorkflow(this, kCodexProviderPolicy, kCodexProviderSteps) {}

    // ---- service facets ----
    static const LinkImport& link_rules() { return codex_link_import(); }
    static const ToolFacts& tool_facts() { return codex::tool_facts(); }

    // Request-log rows only: the roll-ups wait for the end of the bulk scope.
    bool imports_in_bulk() const override { return true; }

    static constexpr ClientIdentity identity{.app = AppType::Codex,
                                             .label = "codex",
                                             .log_name = "Codex",
                                             .holds_desktop_app_data = true,
                                             .config_dir = &path_of<&codex::get_codex_config_dir>,
                                             .config_status = &codex::codex_config_status};
    static constexpr PromptRow prompt_row{
        .dir = []() -> Result<std::filesystem::path> { return codex::get_codex_auth_json_path().parent_path(); }};
    static constexpr SkillsRow skills_row{};
    static constexpr QuvixEndpointOf kQuvixEndpoint = codex_quvix_endpoint_target;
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
    static constexpr LiveRow live_row{
        .files = []() -> std::vector<std::filesystem::path> { // The data directory's two credential files go with a
                                                              // direct login's write.
            return {codex::get_codex_config_toml_path(), codex::get_codex_auth_json_path(),
                    codex::get_codex_model_catalog_path(), codex::get_codex_managed_auth_marker_path(),
                    codex::codex_login_stash_path(config::resolve_app_config_dir())};
        },
        .read = []() -> Result<Json> {
            Json value = TRY(codex::read_codex_live_config());
            // The catalog only adds to the value: a catalog that cannot be read is left out.
            auto catalog = codex::read_codex_live_model_catalog();
            if (catalog && *catalog && value.is_object()) value["modelCatalog"] = std::move(**catalog);
            return value;
        },
        .validate = [](const Provider& provider) -> Result<void> { return codex_module_validate(provider); },
        .read_for_import = []() -> Result<std::optional<Json>> {
            codex::CodexLiveFiles files = TRY(codex::read_codex_live_files());
            // What a switch back needs to give the user's own files back as they were.
            Json kept = Json::object();
            if (files.auth_text) kept[codex::kCodexUserAuthFile] = std::move(*files.auth_text);
            if (files.live.is_object()) files.live[codex::kCodexUserFilesMember] = std::move(kept);
            return std::optional<Json>(std::move(files.live));
        },
        .reset = []() -> std::optional<ResetFiles> {
            return ResetFiles{"codex-official",
                              {codex::get_codex_config_toml_path(), codex::get_codex_model_catalog_path()}};
        },
        .reads_environment = [](std::string_view name) { return name.starts_with("OPENAI"); },
        .snippet_format = SnippetFormat::Toml,
        .extract_common = shared::common_config::extract_codex_common_config,
        .strip_common = shared::common_config::strip_codex_common_config_text,
        .holds_common = shared::common_config::legacy_uses_codex_snippet,
        .universal = &UniversalProviderApps::codex,
        .from_universal = universal_provider_to_codex};

    // ---- updating, editor saves, lists and folders ----
    // An official card drops the block older versions generated for the official route.
    Result<void> normalize_updated_settings(Provider& provider) const override {
        if (provider.category != quvix::clients::kOfficialCategory) return ok();
        return codex::normalize_codex_provider_config(provider.settingsConfig);
    }
    // ---- MCP servers ----
    static constexpr McpRow mcp_row =
        shared::direct_mcp_row<&codex::get_codex_config_toml_path, &codex::upsert_codex_mcp_server,
                               &codex::remove_codex_mcp_server, &codex::import_codex_mcp_servers>();

    Result<void> write_live(const app::AppState& state, const Provider* previous, const Provider& provider,
                            LiveWriteMode mode) const override {
        return codex_module_write_live(state, previous, provider, mode);
    }
    Result<void> apply_live(const app::AppState& state, const Provider& provider) const override {
        // The provider is its own previous version: its owned keys are rewritten in place, and
        // "apply" never moves the current provider.
        return write_live(state, &provider, provider, LiveWriteMode::Apply);
    }

    Result<Json> editor_view(app::Application& app, const Json& settings, const std::optional<std::string>& category,
                             const std::optional<std::string>& provider_id,
                             const std::optional<ProviderMeta>& meta) const override {
        auto view = codex::build_codex_editor_view_for_app(app, settings, category, provider_id, meta);
        if (!view) return Result<Json>(std::unexpected(view.error()));
        return Result<Json>(format::toml::write_provider_editor_view(*view));
    }

    // The sign-in manager the live write is handed, and the same manager as the commands' state;
    // the maker-service upkeep (defaults upgrade, then the model catalogue refresh); the history
    // migrations.
    static constexpr StartupSteps kStartupSteps{
        .app_state_parts = signin::add_codex_oauth_to_app_state,
        .after_seeds = codex::run_quvix_codex_startup_upkeep,
        .migrations = history::run_codex_history_startup_migrations,
        .sign_in_states = signin::register_codex_oauth_state,
        .sign_in_flush = signin::flush_codex_oauth_state,
        .test_origin = point_codex_sign_in_at_test_origin,
    };
    // The history backups are written by the unify migration, the legacy migration and the
    // restore, which take the history lock.
    std::unique_lock<std::mutex> lock_own_backups() const override { return history::lock_codex_history(); }

  private:
    // A third-party switch with the official login not preserved should have taken
    // `auth.json` away; when it is still there, say so. A provider whose key Codex reads from
    // auth.json brought that file back itself: it is the user's own, not a login left behind.
    void after_switch_write(const Provider& provider, SwitchResult& result) const override {
        if (codex::uses_codex_official_login(provider)) return;
        if (settings::is_codex_official_auth_preserved_on_switch()) return;
        const std::filesystem::path auth_path = codex::get_codex_auth_json_path();
        std::error_code ec;
        auto status = std::filesystem::status(auth_path, ec);
        if (ec || !std::filesystem::exists(status)) return;
        if (codex_module_auth_is_providers_own(provider, auth_path)) return;
        core::log::live_logger(std::string(shared::kProviderLogTarget))
            ->warn("Codex auth.json still present after a preservation-off third-party switch");
        result.warnings.push_back("codex_auth_cleanup_failed");
    }

  public:
    static SessionRecord session_record() {
        return {.provider_id = "codex",
                .roots = sessions::codex_session_roots,
                .scan = sessions::scan_codex_sessions,
                .load = sessions::load_codex_session_messages,
                .delete_file = delete_source<sessions::delete_codex_session>};
    }
};

} // namespace

const ClientModule& codex_module() {
    static const CodexModule module;
    return module;
}

} // namespace quvix::clients::codex
