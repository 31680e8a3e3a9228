#include "clients/claude/module.h"
#include "clients/claude/claude_code_state_commands.h"
#include "clients/claude/claude_config_commands.h"
#include "clients/claude/claude_mcp_commands.h"
#include "clients/claude/claude_quota.h"
#include "clients/claude/quvix_endpoint.h"
#include "clients/claude/quvix_group.h"
#include "clients/claude/startup.h"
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
#include "clients/shared/mcp_rows.h"
#include "clients/shared/module_support.h"
#include "clients/shared/reachability.h"
#include "clients/shared/tray_refusal.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/log/logging.h"

namespace quvix::clients::claude {

namespace {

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

// The tray cannot switch Claude Code to a routed card or one speaking another protocol.
bool claude_module_tray_refuses(const Provider& provider) {
    if (shared::tray_routed_provider(provider)) return true;
    return provider.meta && provider.meta->apiFormat && !provider.meta->apiFormat->empty() &&
           *provider.meta->apiFormat != "anthropic";
}

class ClaudeModule final : public ModuleWithFacets<ClaudeModule>,
                           public claude::ClaudeQuvixGroup,
                           public ProviderLive,
                           public ProviderWorkflow,
                           public UsageImporter {
  public:
    static constexpr OfficialCards kOfficialCards{.tray_refuses = claude_module_tray_refuses};
    // ---- page commands ----
    static constexpr AddPageCommands kPageCommands[] = {register_claude_code_state_commands,
                                                        register_claude_config_commands, register_claude_mcp_commands,
                                                        signin::register_claude_account_commands};
    // ---- Quvix keys ----
    static constexpr QuvixKeyRow kQuvixKey{.platforms = {"anthropic", "openai", "cn_models", "antigravity"},
                                           .runs_claude_models = true};
    static constexpr SignInQuotaRecord kSignInQuota{.read = query_claude_code_quota};
    // The maker's groups meant for Codex speak its protocol, which Claude Code cannot use.
    static constexpr TrayRecord kTray{.official_account_sign_in = "claude_official",
                                      .official_account_labels = accounts::load_claude_account_labels,
                                      .official_account_quota =
                                          [](std::string_view key) {
                                              return signin::query_claude_account_quota(
                                                  signin::saved_claude_account_quota_sources(), key);
                                          },
                                      .hides_groups_naming = "codex",
                                      .takes_switch_without_restart = true};
    // ---- provider facets ----
    ClaudeModule()
        : ProviderLive(this, kClaudeProviderPolicy, kClaudeProviderAddress),
          ProviderWorkflow(this, kClaudeProviderPolicy, kClaudeProviderSteps) {}
    Result<void> scrub_local_endpoint(Json settings) const override {
        return claude::scrub_claude_local_endpoint(std::move(settings));
    }

    // ---- service facets ----
    // A provider link for Claude Code: the env block of `settings.json`.
    static constexpr LinkRow link_row{
        .wire_names = {"anthropic", "openai_chat", "openai_responses", "gemini_native"},
        .default_format = 0,
        .settings = [](const LinkSettingsInput& input) -> Result<Json> { return shared::claude_link_settings(input); },
        .merge_config = shared::merge_claude_env,
        .meta_form = LinkMetaForm::ApiFormat,
        .takes_zenmux_plan = true};
    static const ToolFacts& tool_facts() { return claude::tool_facts(); }

    // Request-log rows only: the roll-ups wait for the end of the bulk scope.
    bool imports_in_bulk() const override { return true; }

    // Claude Code keeps `.claude.json` beside its folder: either one means it is here.
    static constexpr ClientIdentity identity{
        .app = AppType::Claude,
        .label = "claude",
        .log_name = "Claude",
        .config_dir = &path_of<&claude::resolve_claude_config_dir>,
        .config_status = []() -> Result<FolderStatus> { return claude::claude_settings_status(); },
        .config_present = &claude::claude_code_config_exists};
    static constexpr PromptRow prompt_row{
        .dir = []() -> Result<std::filesystem::path> { return claude::resolve_claude_settings_path().parent_path(); },
        .file_name = "CLAUDE.md"};
    static constexpr SkillsRow skills_row{};
    static constexpr QuvixEndpointOf kQuvixEndpoint = claude_quvix_endpoint_target;
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return claude::import_claude_session_usage(db);
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }
    static constexpr LiveRow live_row{
        .files = []() -> std::vector<std::filesystem::path> { // settings.json, or the older claude.json where only that
                                                              // one exists; the user file
            // goes in a reset.
            const std::filesystem::path dir = claude::resolve_claude_config_dir();
            return {dir / "settings.json", dir / "claude.json", claude::resolve_claude_mcp_config_path()};
        },
        .read = []() -> Result<Json> {
            std::filesystem::path path = claude::resolve_claude_settings_path();
            std::error_code ec;
            auto status = std::filesystem::status(path, ec);
            if (ec || !std::filesystem::exists(status))
                return AppError::localized("claude.live.missing", "Claude Code 配置文件不存在",
                                           "Claude settings file is missing");
            return config::load_json_value_file(path);
        },
        .validate = [](const Provider& provider) -> Result<void> {
            if (!provider.settingsConfig.is_object()) return shared::settings_not_object_error("claude", "Claude");
            return ok();
        },
        .read_for_import = []() -> Result<std::optional<Json>> {
            std::filesystem::path path = claude::resolve_claude_settings_path();
            if (!shared::live_path_present(path))
                return AppError::localized("claude.live.missing", "Claude Code 配置文件不存在",
                                           "Claude settings file is missing");
            Json settings = TRY(config::load_json_value_file(path));
            claude::backfill_claude_default_model_env(settings);
            return std::optional<Json>(std::move(settings));
        },
        .reset = []() -> std::optional<ResetFiles> {
            return ResetFiles{"claude-official",
                              {claude::resolve_claude_settings_path(), claude::resolve_claude_mcp_config_path()}};
        },
        .reads_environment = [](std::string_view name) { return name.starts_with("ANTHROPIC"); },
        .snippet_format = SnippetFormat::Json,
        .extract_common = shared::common_config::extract_claude_common_config,
        .strip_common = shared::common_config::strip_claude_common_config,
        .holds_common = shared::common_config::legacy_uses_claude_snippet,
        .universal = &UniversalProviderApps::claude,
        .from_universal = universal_provider_to_claude};

    // ---- updating, editor saves, lists and folders ----
    void normalize_models(Provider& provider) const override {
        Json copy = provider.settingsConfig;
        if (claude::normalize_claude_model_env(copy)) provider.settingsConfig = std::move(copy);
    }

    // ---- MCP servers ----
    static constexpr McpRow mcp_row =
        shared::direct_mcp_row<&claude::resolve_claude_mcp_config_path, &claude::write_mirrored_claude_code_mcp_server,
                               &claude::remove_mirrored_claude_code_mcp_server,
                               &claude::import_claude_code_mcp_servers>();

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

    static SessionRecord session_record() {
        return {.provider_id = "claude",
                .roots = [] { return std::vector<std::filesystem::path>{claude::claude_projects_dir()}; },
                .scan = claude::scan_claude_sessions,
                .load = claude::load_claude_session_messages,
                .delete_file = delete_source<claude::delete_claude_session>};
    }

    // ---- start-up steps ----
    static constexpr StartupSteps kStartupSteps{.sign_in_states = register_claude_sign_in_state,
                                                .background_recovery = recover_claude_in_background};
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
