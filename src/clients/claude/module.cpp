#include "clients/claude/module.h"
#include "clients/claude/claude_code_state_commands.h"
#include "clients/claude/claude_config_commands.h"
#include "clients/claude/claude_mcp_commands.h"
#include "clients/claude/claude_quota.h"
#include "clients/claude/live_provider.h"
#include "clients/claude/quvix_endpoint.h"
#include "clients/claude/quvix_group.h"
#include "clients/claude/startup.h"
#include "clients/claude/tool_facts.h"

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
#include "clients/shared/mcp_rows.h"
#include "clients/shared/module_support.h"
#include "clients/shared/reachability.h"

namespace quvix::clients::claude {

namespace {

// The fixed rules of its providers.
constexpr ProviderPolicy kClaudeProviderPolicy{.takes_universal_providers = true,
                                               .scrubs_local_endpoint = true,
                                               .resyncs_mcp_after_live_switch = true,
                                               .enables_common_config_on_add = true,
                                               .switch_path = SwitchPath::LiveOperationFromPrevious};

constexpr ProviderSteps kClaudeProviderSteps{.save_from_editor = save_claude_provider_from_editor};

constexpr ProviderAddress kClaudeProviderAddress{.endpoint_and_key = anthropic_env_endpoint,
                                                 .reachability_at = {"/env/ANTHROPIC_BASE_URL"}};

class ClaudeModule final : public ModuleWithFacets<ClaudeModule>,
                           public ClaudeQuvixGroup,
                           public ProviderLive,
                           public ProviderWorkflow,
                           public UsageImporter {
  public:
    // ---- provider facets ----
    ClaudeModule()
        : ProviderLive(this, kClaudeProviderPolicy, kClaudeProviderAddress),
          ProviderWorkflow(this, kClaudeProviderPolicy, kClaudeProviderSteps) {}
    Result<void> scrub_local_endpoint(Json settings) const override {
        return scrub_claude_local_endpoint(std::move(settings));
    }

    // ---- service facets ----
    // Request-log rows only: the roll-ups wait for the end of the bulk scope.
    bool imports_in_bulk() const override { return true; }

    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return claude::import_claude_session_usage(db);
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }

    // ---- updating, editor saves, lists and folders ----
    void normalize_models(Provider& provider) const override {
        Json copy = provider.settingsConfig;
        if (normalize_claude_model_env(copy)) provider.settingsConfig = std::move(copy);
    }

    Result<void> write_live(const app::AppState& state, const Provider* previous, const Provider& provider,
                            LiveWriteMode mode) const override {
        return write_claude_live(state, previous, provider, mode);
    }
    Result<void> apply_live(const app::AppState& state, const Provider& provider) const override {
        // The provider is its own previous version: its owned keys are rewritten in place, and
        // "apply" never moves the current provider.
        return write_claude_live(state, &provider, provider, LiveWriteMode::Apply);
    }
    Result<void> apply_live_with_previous(const app::AppState& state, const Provider& provider,
                                          const Provider* previous) const override {
        return write_claude_live(state, previous ? previous : &provider, provider, LiveWriteMode::Apply);
    }

    Result<Json> editor_view(app::Application& app, const Json& settings, const std::optional<std::string>&,
                             const std::optional<std::string>&, const std::optional<ProviderMeta>&) const override {
        auto* state = app.try_state<app::AppState>();
        if (!state) return Result<Json>(app::database_not_open());
        return claude_editor_view(*state, settings);
    }

    // ---- rows ----
    static constexpr ModuleRows rows{
        // Claude Code keeps `.claude.json` beside its folder: either one means it is here.
        .identity = ClientIdentity{.app = AppType::Claude,
                                   .label = "claude",
                                   .log_name = "Claude",
                                   .config_dir = &path_of<&resolve_claude_config_dir>,
                                   .config_status = []() -> Result<FolderStatus> { return claude_settings_status(); },
                                   .config_present = &claude_code_config_exists},
        .provider_live = LiveRow{.files = claude_live_file_paths,
                                 .read = read_claude_live_settings,
                                 .validate = validate_claude_provider,
                                 .read_for_import = read_claude_live_for_import,
                                 .reset = claude_reset_files,
                                 .reads_environment = claude_reads_environment_variable,
                                 .snippet_format = SnippetFormat::Json,
                                 .extract_common = shared::common_config::extract_claude_common_config,
                                 .strip_common = shared::common_config::strip_claude_common_config,
                                 .holds_common = shared::common_config::legacy_uses_claude_snippet,
                                 .universal = &UniversalProviderApps::claude,
                                 .from_universal = universal_provider_to_claude,
                                 .sign_in_at = kClaudeCardSignIns},
        .mcp = shared::direct_mcp_row<&resolve_claude_mcp_config_path, &write_mirrored_claude_code_mcp_server,
                                      &remove_mirrored_claude_code_mcp_server, &import_claude_code_mcp_servers>(),
        .prompt = PromptRow{.dir = []() -> Result<std::filesystem::path> {
                                return shared::parent_dir_or_home_fallback(resolve_claude_settings_path(), ".claude");
                            },
                            .file_name = "CLAUDE.md"},
        .skills = SkillsRow{},
        .sessions = []() -> SessionRecord {
            return {.provider_id = "claude",
                    .roots = [] { return std::vector<std::filesystem::path>{claude_projects_dir()}; },
                    .scan = scan_claude_sessions,
                    .scan_shared = scan_claude_sessions_shared,
                    .load = load_claude_session_messages,
                    .delete_file = delete_source<delete_claude_session>};
        },
        // The maker's groups meant for Codex speak its protocol, which Claude Code cannot use.
        .tray = TrayRecord{.official_account_sign_in = "claude_official",
                           .official_account_labels = accounts::load_claude_account_labels,
                           .official_account_quota =
                               [](std::string_view key) {
                                   return signin::query_claude_account_quota(
                                       signin::saved_claude_account_quota_sources(), key);
                               },
                           .hides_groups_naming = "codex",
                           .takes_switch_without_restart = true},
        .sign_in_quota = SignInQuotaRecord{.read = query_claude_code_quota},
        // The service answers Claude Code for OpenAI-protocol models too, so a mixed group's
        // OpenAI-like models serve it as well as its Claude models.
        .quvix_key_target = QuvixKeyRow{.platforms = {"anthropic", "openai", "cn_models", "antigravity"},
                                        .runs_claude_models = true,
                                        .runs_openai_models = true},
        .quvix_endpoint_target = claude_quvix_endpoint_target,
        // A provider link for Claude Code: the env block of `settings.json`.
        .link_import = LinkRow{.wire_names = {"anthropic", "openai_chat", "openai_responses", "gemini_native"},
                               .default_format = 0,
                               .settings = [](const LinkSettingsInput& input) -> Result<Json> {
                                   return shared::claude_link_settings(input);
                               },
                               .merge_config = shared::merge_claude_env,
                               .meta_form = LinkMetaForm::ApiFormat,
                               .takes_zenmux_plan = true},
        .tool = &claude::tool_facts,
        .official_cards = OfficialCards{.tray_refuses = claude_tray_refuses},
        .startup_steps = StartupSteps{.sign_in_states = register_claude_sign_in_state,
                                      .background_recovery = recover_claude_in_background},
        .page_commands = {register_claude_code_state_commands, register_claude_config_commands,
                          register_claude_mcp_commands, signin::register_claude_account_commands}};
};

} // namespace

const ClientModule& claude_module() {
    static const ClaudeModule module;
    return module;
}

} // namespace quvix::clients::claude
