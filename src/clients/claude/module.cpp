#include "clients/claude/module.h"
#include "clients/claude/claude_code_state_commands.h"
#include "clients/claude/claude_config_commands.h"
#include "clients/claude/claude_mcp_commands.h"
#include "clients/claude/claude_quota.h"
#include "clients/claude/quvix_endpoint.h"
#include "clients/claude/quvix_group.h"
#include "clients/claude/tool_facts.h"

#include <system_error>

#include "app/application.h"
#include "clients/claude/accounts/account_labels.h"
#include "clients/claude/accounts/shared_layer.h"
#include "clients/claude/claude_apply.h"
#include "clients/claude/claude_official.h"
#include "clients/claude/editor_save.h"
#include "clients/claude/local_endpoint.h"
#include "clients/claude/mcp.h"
#include "clients/claude/paths.h"
#include "clients/claude/session_usage.h"
#include "clients/claude/sessions.h"
#include "clients/claude/signin/account_commands.h"
#include "clients/claude/signin/account_quota.h"
#include "clients/claude/signin/account_state.h"
#include "clients/predicates.h"
#include "clients/shared/common_config/containment.h"
#include "clients/shared/common_config/extract.h"
#include "clients/shared/common_config/legacy.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/link_provider.h"
#include "clients/shared/module_support.h"
#include "clients/shared/reachability.h"
#include "clients/shared/tray_refusal.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/log/logging.h"

namespace quvix::clients::claude {

namespace {

// A provider link for Claude Code: the env block of `settings.json`.
class ClaudeLinkForm final : public LinkImport {
  public:
    using LinkImport::LinkImport;
    Result<void> merge_link_config(LinkProviderFields& fields, const Json& config) const override {
        return shared::merge_claude_env(fields, config);
    }
    Result<Json> link_settings(const LinkSettingsInput& input) const override {
        return shared::claude_link_settings(input);
    }
    LinkMetaForm link_meta_form() const override { return LinkMetaForm::ApiFormat; }
    bool link_takes_zenmux_plan() const override { return true; }
};

// The fixed rules of its providers.
constexpr ProviderPolicy kClaudeProviderPolicy{
    .takes_universal_providers = true,
    .scrubs_local_endpoint = true,
    .resyncs_mcp_after_live_switch = true,
    .enables_common_config_on_add = true,
    .switch_path = SwitchPath::LiveOperationFromPrevious,
};

Result<bool> claude_module_save_from_editor(const app::AppState& state, Provider provider,
                                            const format::toml::EditorSave& payload, EditorSaveMode mode) {
    if (mode == EditorSaveMode::Add)
        return claude::add_claude_provider_from_editor(state, std::move(provider), payload);
    return claude::update_claude_provider_from_editor(state, std::move(provider), payload);
}
constexpr ProviderSteps kClaudeProviderSteps{.save_from_editor = claude_module_save_from_editor};

constexpr ProviderAddress kClaudeProviderAddress{.endpoint_and_key = anthropic_env_endpoint,
                                                 .reachability_at = {"/env/ANTHROPIC_BASE_URL"}};

class ClaudeModule final : public ModuleWithFacets<ClaudeModule>,
                           public PageCommands,
                           public SignInQuota,
                           public claude::ClaudeQuvixGroup,
                           public QuvixKeyTarget,
                           public TrayTarget,
                           public ProviderLive,
                           public ProviderWorkflow,
                           public StartupSteps,
                           public McpTarget,
                           public PromptTarget,
                           public SkillsFolder,
                           public SessionStore,
                           public UsageImporter {
  public:
    // ---- page commands ----
    void register_page_commands(app::CommandTable& table) const override {
        register_claude_code_state_commands(table);
        register_claude_config_commands(table);
        register_claude_mcp_commands(table);
        signin::register_claude_account_commands(table);
    }
    // ---- Quvix keys ----
    bool serves_quvix_platform(std::string_view platform) const override {
        return platform == "anthropic" || platform == "openai" || platform == "cn_models" || platform == "antigravity";
    }
    bool runs_quvix_model(std::string_view model) const override { return is_quvix_claude_model(model); }
    // ---- the tool's own sign-in ----
    std::expected<SubscriptionQuota, std::string> read_sign_in_quota() const override {
        return query_claude_code_quota();
    }
    // ---- provider facets ----
    ClaudeModule()
        : ProviderLive(this, kClaudeProviderPolicy, kClaudeProviderAddress),
          ProviderWorkflow(this, kClaudeProviderPolicy, kClaudeProviderSteps) {}
    bool reads_environment_variable(std::string_view name) const override { return name.starts_with("ANTHROPIC"); }
    // ---- tray ----
    std::optional<std::string_view> official_account_sign_in() const override { return "claude_official"; }
    std::map<std::string, std::string> official_account_labels(const std::filesystem::path& data_dir) const override {
        return accounts::load_claude_account_labels(data_dir);
    }
    std::expected<SubscriptionQuota, std::string> official_account_quota(std::string_view key) const override {
        return signin::query_claude_account_quota(signin::saved_claude_account_quota_sources(), key);
    }
    // The maker's groups meant for Codex speak its protocol, which Claude Code cannot use.
    bool offers_group(std::string_view name) const override { return name.find("codex") == std::string_view::npos; }
    bool takes_switch_without_restart() const override { return true; }
    Result<void> scrub_local_endpoint(Json settings) const override {
        return claude::scrub_claude_local_endpoint(std::move(settings));
    }

    // ---- service facets ----
    static const LinkImport& link_rules() {
        static const ClaudeLinkForm rules({"anthropic", "openai_chat", "openai_responses", "gemini_native"}, 0);
        return rules;
    }
    static const ToolFacts& tool_facts() { return claude::tool_facts(); }

    Result<std::filesystem::path> skills_dir() const override { return skills_dir_under(config_dir()); }
    SkillDirKind skill_dir_kind() const override { return SkillDirKind::Managed; }
    // Request-log rows only: the roll-ups wait for the end of the bulk scope.
    bool imports_in_bulk() const override { return true; }

    AppType app() const override { return AppType::Claude; }
    std::string_view label() const override { return "claude"; }
    std::string_view log_name() const override { return "Claude"; }
    bool additive() const override { return false; }
    const QuvixEndpointTarget* quvix_endpoint_target() const override { return &claude_quvix_endpoint_target(); }
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return claude::import_claude_session_usage(db);
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }
    std::vector<std::filesystem::path> live_files() const override {
        // settings.json, or the older claude.json where only that one exists; the user file
        // goes in a reset.
        const std::filesystem::path dir = claude::resolve_claude_config_dir();
        return {dir / "settings.json", dir / "claude.json", claude::resolve_claude_mcp_config_path()};
    }

    // ---- updating, editor saves, lists and folders ----
    void normalize_models(Provider& provider) const override {
        Json copy = provider.settingsConfig;
        if (claude::normalize_claude_model_env(copy)) provider.settingsConfig = std::move(copy);
    }
    Result<std::filesystem::path> config_dir() const override { return claude::resolve_claude_config_dir(); }
    // Claude Code keeps `.claude.json` beside its folder: either one means it is here.
    bool config_present() const override { return claude::claude_code_config_exists(); }
    Result<FolderStatus> config_status() const override {
        auto status = claude::claude_settings_status();
        return FolderStatus{status.exists, status.path};
    }
    bool tray_refuses(const Provider& provider) const override {
        if (shared::tray_routed_provider(provider)) return true;
        return provider.meta && provider.meta->apiFormat && !provider.meta->apiFormat->empty() &&
               *provider.meta->apiFormat != "anthropic";
    }
    Result<std::string> extract_common_config(const Json& settings) const override {
        return shared::common_config::extract_claude_common_config(settings);
    }
    Result<Json> strip_common_config(Json settings, std::string_view snippet) const override {
        return shared::common_config::strip_claude_common_config(std::move(settings), snippet);
    }
    bool holds_common_config(const Json& settings, std::string_view snippet) const override {
        return shared::common_config::legacy_uses_claude_snippet(settings, snippet);
    }
    SnippetFormat common_config_format() const override { return SnippetFormat::Json; }

    // ---- MCP servers ----
    McpFileGroup mcp_file_group() const override { return McpFileGroup::Direct; }
    Result<std::vector<std::filesystem::path>> mcp_files() const override {
        return std::vector<std::filesystem::path>{claude::resolve_claude_mcp_config_path()};
    }
    // The saved Claude accounts mirror Claude Code's MCP servers and follow every change made
    // there; the mirror logs its own problems and never changes the write's result.
    Result<void> write_mcp_server(const std::string& id, const Json& spec) const override {
        TRY_VOID(claude::upsert_claude_code_mcp_server(id, spec));
        accounts::sync_claude_account_shared_layers(config::resolve_app_config_dir());
        return {};
    }
    Result<void> remove_mcp_server(const std::string& id) const override {
        TRY_VOID(claude::remove_claude_code_mcp_server(id));
        accounts::sync_claude_account_shared_layers(config::resolve_app_config_dir());
        return {};
    }
    Result<std::size_t> import_mcp_servers_into(std::optional<McpServerMap>& servers) const override {
        return claude::import_claude_code_mcp_servers(servers);
    }

    bool universal_enabled(const UniversalProviderApps& apps) const override { return apps.claude; }
    void enable_universal(UniversalProviderApps& apps) const override { apps.claude = true; }
    std::optional<Provider> from_universal(const UniversalProvider& universal) const override {
        return universal_provider_to_claude(universal);
    }

    Result<std::filesystem::path> prompt_file_path() const override {
        return claude::resolve_claude_settings_path().parent_path() / "CLAUDE.md";
    }

    Result<Json> read_live_settings() const override {
        std::filesystem::path path = claude::resolve_claude_settings_path();
        std::error_code ec;
        auto status = std::filesystem::status(path, ec);
        if (ec || !std::filesystem::exists(status))
            return AppError::localized("claude.live.missing", "Claude Code 配置文件不存在",
                                       "Claude settings file is missing");
        return config::load_json_value_file(path);
    }

    std::optional<ResetFiles> reset_files() const override {
        return ResetFiles{"claude-official",
                          {claude::resolve_claude_settings_path(), claude::resolve_claude_mcp_config_path()}};
    }

    Result<std::optional<Json>> read_live_for_import() const override {
        std::filesystem::path path = claude::resolve_claude_settings_path();
        if (!shared::live_path_present(path))
            return AppError::localized("claude.live.missing", "Claude Code 配置文件不存在",
                                       "Claude settings file is missing");
        Json settings = TRY(config::load_json_value_file(path));
        claude::backfill_claude_default_model_env(settings);
        return std::optional<Json>(std::move(settings));
    }

    Result<void> validate_settings(const Provider& provider) const override {
        if (!provider.settingsConfig.is_object()) return shared::settings_not_object_error("claude", "Claude");
        return ok();
    }

    Result<void> write_live(const app::AppState& state, const Provider* previous, const Provider& provider,
                            LiveWriteMode mode) const override {
        std::optional<std::string> pointer =
            mode == LiveWriteMode::Switch ? std::optional<std::string>(provider.id) : std::nullopt;
        std::optional<Provider> previous_copy = previous ? std::optional<Provider>(*previous) : std::nullopt;
        return claude::apply_claude_provider(state, previous_copy, provider, pointer);
    }
    Result<void> apply_live(const app::AppState& state, const Provider& provider) const override {
        // The provider is its own previous version: its owned keys are rewritten in place, and
        // "apply" never moves the current provider.
        return write_live(state, &provider, provider, LiveWriteMode::Apply);
    }
    Result<void> apply_live_with_previous(const app::AppState& state, const Provider& provider,
                                          const Provider* previous) const override {
        return write_live(state, previous ? previous : &provider, provider, LiveWriteMode::Apply);
    }

    Result<Json> editor_view(app::Application& app, const Json& settings, const std::optional<std::string>&,
                             const std::optional<std::string>&, const std::optional<ProviderMeta>&) const override {
        auto* state = app.try_state<app::AppState>();
        if (!state) return Result<Json>(app::database_not_open());
        return claude::claude_editor_view(*state, settings);
    }

    // ---- sessions ----
    std::string_view session_provider_id() const override { return "claude"; }
    Result<std::vector<std::filesystem::path>> session_roots() const override {
        return std::vector<std::filesystem::path>{claude::claude_projects_dir()};
    }
    std::vector<SessionListEntry> scan_sessions(bool& scan_incomplete) const override {
        return claude::scan_claude_sessions(scan_incomplete);
    }
    Result<std::vector<SessionMessage>> load_session_messages(std::string_view loader_path) const override {
        return session_outcome(claude::load_claude_session_messages(std::filesystem::path(std::string(loader_path))));
    }
    Result<std::vector<SessionMessage>> load_session_messages_early(std::string_view loader_path,
                                                                    shared::EarlyMessages& early) const override {
        return session_outcome(
            claude::load_claude_session_messages(std::filesystem::path(std::string(loader_path)), &early));
    }
    Result<bool> delete_session_file(const std::filesystem::path& root, const std::filesystem::path& source,
                                     std::string_view session_id) const override {
        (void)root;
        return session_outcome(claude::delete_claude_session(source, std::string(session_id)));
    }

    // ---- start-up steps ----
    // The stored accounts' state. Also puts the account store behind the official login
    // switch, before the start-up recovery of an interrupted switch runs.
    void register_sign_in_states(app::Application& app, const app::AppState& state,
                                 const std::filesystem::path& data_dir) const override {
        (void)state;
        if (auto claude = signin::create_claude_account_state(data_dir); claude)
            app.manage(std::move(*claude));
        else
            core::log::log_target("quvix_lib")
                ->debug("○ Claude account manager not initialized: {}", claude.error().display());
    }
    // An interrupted official login swap is finished or reverted; then the saved accounts take
    // up what changed in Claude Code's own configuration while the program was not running.
    void recover_in_background(database::DatabaseHandle& db) const override {
        claude::recover_claude_official_switch(db);
        accounts::sync_claude_account_shared_layers(config::resolve_app_config_dir());
    }
};

} // namespace

const ClientModule& claude_module() {
    static const ClaudeModule module;
    return module;
}

} // namespace quvix::clients::claude

namespace quvix::clients::claude {

bool backfill_claude_default_model_env(Json& settings) {
    if (!settings.is_object()) return false;
    auto env = settings.find("env");
    if (env == settings.end() || !env->is_object()) return false;
    // Copies, not pointers: adding members moves the object's storage.
    auto source = [&](const char* key) -> std::optional<Json> {
        auto found = env->find(key);
        if (found == env->end() || !found->is_string()) return std::nullopt;
        return *found;
    };
    const std::optional<Json> small_fast = source("ANTHROPIC_SMALL_FAST_MODEL");
    const std::optional<Json> main_model = source("ANTHROPIC_MODEL");
    struct Fill {
        const char* key;
        const std::optional<Json>& from;
    };
    const Fill fills[] = {{"ANTHROPIC_DEFAULT_HAIKU_MODEL", small_fast ? small_fast : main_model},
                          {"ANTHROPIC_DEFAULT_SONNET_MODEL", main_model},
                          {"ANTHROPIC_DEFAULT_OPUS_MODEL", main_model}};
    bool changed = false;
    for (const auto& fill : fills) {
        if (!fill.from || env->contains(fill.key)) continue;
        (*env)[fill.key] = *fill.from;
        changed = true;
    }
    return changed;
}

} // namespace quvix::clients::claude
