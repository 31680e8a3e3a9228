#include "clients/gemini/module.h"
#include "clients/gemini/gemini_quota.h"
#include "clients/gemini/live_provider.h"
#include "clients/gemini/quvix_endpoint.h"
#include "clients/gemini/quvix_group.h"
#include "clients/gemini/startup.h"
#include "clients/gemini/tool_facts.h"

#include "app/application.h"
#include "clients/gemini/editor_save.h"
#include "clients/gemini/gemini_apply.h"
#include "clients/gemini/gemini_projection.h"
#include "clients/gemini/gemini_scrub.h"
#include "clients/gemini/mcp.h"
#include "clients/gemini/paths.h"
#include "clients/gemini/session_usage.h"
#include "clients/gemini/sessions.h"
#include "clients/gemini/sessions_log.h"
#include "clients/predicates.h"
#include "clients/shared/common_config/containment.h"
#include "clients/shared/common_config/extract.h"
#include "clients/shared/common_config/legacy.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/mcp_rows.h"
#include "clients/shared/module_support.h"
#include "clients/shared/reachability.h"
#include "core/text/unicode.h"

namespace quvix::clients::gemini {

namespace {

// The fixed rules of its providers.
constexpr ProviderPolicy kGeminiProviderPolicy{
    .takes_universal_providers = true, .enables_common_config_on_add = true, .switch_path = SwitchPath::LiveOperation};
constexpr ProviderSteps kGeminiProviderSteps{.save_from_editor = save_gemini_provider_from_editor};

constexpr ProviderAddress kGeminiProviderAddress{.endpoint_and_key = gemini_env_endpoint,
                                                 .reachability_at = {"/env/GOOGLE_GEMINI_BASE_URL"}};

class GeminiModule final : public ModuleWithFacets<GeminiModule>,
                           public GeminiQuvixGroup,
                           public ProviderLive,
                           public ProviderWorkflow,
                           public UsageImporter {
  public:
    // ---- provider facets ----
    GeminiModule()
        : ProviderLive(this, kGeminiProviderPolicy, kGeminiProviderAddress),
          ProviderWorkflow(this, kGeminiProviderPolicy, kGeminiProviderSteps) {}

    // ---- service facets ----
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return gemini::import_gemini_session_usage(db);
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }

    Result<void> write_live(const app::AppState& state, const Provider* previous, const Provider& provider,
                            LiveWriteMode mode) const override {
        return write_gemini_live(state, previous, provider, mode);
    }
    Result<void> apply_live(const app::AppState& state, const Provider& provider) const override {
        return write_gemini_live(state, &provider, provider, LiveWriteMode::Apply);
    }

    Result<Json> editor_view(app::Application& app, const Json& settings, const std::optional<std::string>& category,
                             const std::optional<std::string>&, const std::optional<ProviderMeta>&) const override {
        auto* state = app.try_state<app::AppState>();
        if (!state) return Result<Json>(app::database_not_open());
        return gemini_editor_view(*state, settings, category);
    }

    // ---- rows ----
    static constexpr ModuleRows rows{
        .identity = ClientIdentity{.app = AppType::Gemini,
                                   .label = "gemini",
                                   .log_name = "Gemini",
                                   .config_dir = &path_of<&get_gemini_config_dir>,
                                   .status_file = &path_of<&get_gemini_env_path>},
        .provider_live = LiveRow{.files = gemini_live_file_paths,
                                 .read = read_gemini_live_settings,
                                 .validate = validate_gemini_provider,
                                 .read_for_import = read_gemini_live_for_import,
                                 .reset = gemini_reset_files,
                                 .reads_environment = gemini_reads_environment_variable,
                                 .snippet_format = SnippetFormat::Json,
                                 .extract_common = shared::common_config::extract_gemini_common_config,
                                 .strip_common = shared::common_config::strip_gemini_common_config,
                                 .holds_common = shared::common_config::legacy_uses_gemini_snippet,
                                 .universal = &UniversalProviderApps::gemini,
                                 .from_universal = universal_provider_to_gemini},
        .mcp = shared::direct_mcp_row<&get_gemini_settings_path, &upsert_gemini_mcp_server, &remove_gemini_mcp_server,
                                      &import_gemini_mcp_servers>(
            // The writer gives every entry a timeout, which the import reads back.
            McpRow{.as_written = &gemini_mcp_definition_as_written}),
        .prompt = PromptRow{.file_name = "GEMINI.md"},
        .skills = SkillsRow{},
        // A chat file is a JSON document or the line log that rebuilds one.
        .sessions = []() -> SessionRecord {
            return {.provider_id = "gemini",
                    .roots = [] { return std::vector<std::filesystem::path>{get_gemini_config_dir() / "tmp"}; },
                    .scan = scan_gemini_sessions,
                    .load = load_gemini_session_messages,
                    .reference_document = [](std::string_view bytes) -> std::optional<Json> {
                        if (!core::text::is_valid_utf8(bytes)) return std::nullopt;
                        return parse_gemini_session_log(bytes);
                    },
                    .reference_text = gemini_reference_text,
                    .delete_file = delete_source<delete_gemini_session>};
        },
        .tray = TrayRecord{},
        .sign_in_quota = SignInQuotaRecord{.read = query_gemini_subscription_quota},
        .quvix_key_target = QuvixKeyRow{.platforms = {"gemini", "antigravity"}, .model_prefix = "gemini-"},
        .quvix_endpoint_target = gemini_quvix_endpoint_target,
        .link_import = LinkRow{.wire_names = {"", "", "", "gemini_native"},
                               .default_format = 3,
                               .settings = build_gemini_link_settings,
                               .merge_config = gemini_merge_link_config},
        .tool = &gemini::tool_facts,
        .official_cards = OfficialCards{.counts_as_official_in_editor = is_official_or_direct_provider},
        .startup_steps = StartupSteps{.first_repair = scrub_leaked_common_config_credentials}};
};

} // namespace

const ClientModule& gemini_module() {
    static const GeminiModule module;
    return module;
}

} // namespace quvix::clients::gemini
