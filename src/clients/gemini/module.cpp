#include "clients/gemini/module.h"
#include "clients/gemini/gemini_quota.h"
#include "clients/gemini/quvix_endpoint.h"
#include "clients/gemini/quvix_group.h"
#include "clients/gemini/startup.h"
#include "clients/gemini/tool_facts.h"

#include <system_error>

#include "app/application.h"
#include "clients/gemini/editor_save.h"
#include "clients/gemini/gemini_apply.h"
#include "clients/gemini/gemini_env.h"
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
#include "clients/shared/link_provider.h"
#include "clients/shared/mcp_rows.h"
#include "clients/shared/module_support.h"
#include "clients/shared/reachability.h"
#include "config/atomic_write.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"

#include <spdlog/spdlog.h>

namespace quvix::clients::gemini {

namespace {

// A provider link for Gemini CLI: its environment keys.
Result<void> gemini_merge_link_config(LinkProviderFields& fields, const Json& config) {
    shared::merge_gemini_env(fields, config);
    return {};
}
Result<Json> gemini_link_settings(const LinkSettingsInput& input) {
    Json settings = Json::object();
    settings["env"] = shared::gemini_link_env(input.fields, input.first_endpoint);
    return settings;
}

// The fixed rules of its providers.
constexpr ProviderPolicy kGeminiProviderPolicy{
    .takes_universal_providers = true,
    .enables_common_config_on_add = true,
    .switch_path = SwitchPath::LiveOperation,
};
constexpr ProviderSteps kGeminiProviderSteps{.save_from_editor = gemini::save_gemini_provider_from_editor};

// Gemini's `.env` and `settings.json` as one value (`env` and `config`). The generic read
// and the import of the default card name a missing `.env` in their own words, and the
// import also passes by a `settings.json` that cannot be looked at.
Result<Json> gemini_module_live_value(bool for_import) {
    if (!shared::live_path_present(gemini::get_gemini_env_path())) {
        if (for_import)
            return AppError::localized("gemini.live.missing", "Gemini 配置文件不存在",
                                       "Gemini configuration file is missing");
        return AppError::localized("gemini.env.missing", "Gemini .env 文件不存在", "Gemini .env file not found");
    }
    auto pairs = TRY(gemini::read_gemini_env_file());
    Json converted = gemini::gemini_env_to_settings_json(pairs);
    Json env = Json::object();
    if (converted.is_object())
        if (auto found = converted.find("env"); found != converted.end()) env = *found;
    Json config = Json::object();
    const std::filesystem::path settings_path = gemini::get_gemini_settings_path();
    std::error_code ec;
    const bool settings_present =
        for_import ? shared::live_path_present(settings_path) : std::filesystem::exists(settings_path, ec);
    if (settings_present) config = TRY(read_gemini_settings(settings_path));
    Json out = Json::object();
    out["env"] = std::move(env);
    out["config"] = std::move(config);
    return out;
}

constexpr ProviderAddress kGeminiProviderAddress{.endpoint_and_key = gemini_env_endpoint,
                                                 .reachability_at = {"/env/GOOGLE_GEMINI_BASE_URL"}};

class GeminiModule final : public ModuleWithFacets<GeminiModule>,
                           public gemini::GeminiQuvixGroup,
                           public ProviderLive,
                           public ProviderWorkflow,
                           public UsageImporter {
  public:
    static constexpr OfficialCards kOfficialCards{.counts_as_official_in_editor =
                                                      gemini::is_official_or_direct_provider};
    // ---- Quvix keys ----
    static constexpr QuvixKeyRow kQuvixKey{.platforms = {"gemini", "antigravity"}, .model_prefix = "gemini-"};
    static constexpr SignInQuotaRecord kSignInQuota{.read = query_gemini_subscription_quota};
    static constexpr TrayRecord kTray{};
    // ---- provider facets ----
    GeminiModule()
        : ProviderLive(this, kGeminiProviderPolicy, kGeminiProviderAddress),
          ProviderWorkflow(this, kGeminiProviderPolicy, kGeminiProviderSteps) {}

    // ---- service facets ----
    static constexpr LinkRow link_row{.wire_names = {"", "", "", "gemini_native"},
                                      .default_format = 3,
                                      .settings = gemini_link_settings,
                                      .merge_config = gemini_merge_link_config};
    static const ToolFacts& tool_facts() { return gemini::tool_facts(); }

    static constexpr ClientIdentity identity{.app = AppType::Gemini,
                                             .label = "gemini",
                                             .log_name = "Gemini",
                                             .config_dir = &path_of<&gemini::get_gemini_config_dir>,
                                             .status_file = &path_of<&gemini::get_gemini_env_path>};
    static constexpr PromptRow prompt_row{.file_name = "GEMINI.md"};
    static constexpr SkillsRow skills_row{};
    static constexpr QuvixEndpointOf kQuvixEndpoint = gemini_quvix_endpoint_target;
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return gemini::import_gemini_session_usage(db);
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }
    static constexpr LiveRow live_row{
        .files = []() -> std::vector<std::filesystem::path> {
            return {gemini::get_gemini_env_path(), gemini::get_gemini_settings_path()};
        },
        .read = [] { return gemini_module_live_value(false); },
        .validate = [](const Provider& provider) -> Result<void> {
            return shared::validate_gemini_settings_json(provider.settingsConfig);
        },
        .read_for_import = []() -> Result<std::optional<Json>> {
            return std::optional<Json>(TRY(gemini_module_live_value(true)));
        },
        .reset = []() -> std::optional<ResetFiles> {
            return ResetFiles{"gemini-official", {gemini::get_gemini_env_path(), gemini::get_gemini_settings_path()}};
        },
        .reads_environment =
            [](std::string_view name) { return name.starts_with("GEMINI") || name.starts_with("GOOGLE_GEMINI"); },
        .snippet_format = SnippetFormat::Json,
        .extract_common = shared::common_config::extract_gemini_common_config,
        .strip_common = shared::common_config::strip_gemini_common_config,
        .holds_common = shared::common_config::legacy_uses_gemini_snippet,
        .universal = &UniversalProviderApps::gemini,
        .from_universal = universal_provider_to_gemini};

    // ---- updating, editor saves, lists and folders ----
    // ---- MCP servers ----
    static constexpr McpRow mcp_row =
        shared::direct_mcp_row<&gemini::get_gemini_settings_path, &gemini::upsert_gemini_mcp_server,
                               &gemini::remove_gemini_mcp_server, &gemini::import_gemini_mcp_servers>();

    // Gemini's writer starts from its own files: no previous version is needed.
    Result<void> write_live(const app::AppState& state, const Provider*, const Provider& provider,
                            LiveWriteMode mode) const override {
        return mode == LiveWriteMode::Switch ? gemini::switch_gemini_provider(state, provider)
                                             : gemini::apply_gemini_provider(state, provider);
    }
    Result<void> apply_live(const app::AppState& state, const Provider& provider) const override {
        return write_live(state, &provider, provider, LiveWriteMode::Apply);
    }

    Result<Json> editor_view(app::Application& app, const Json& settings, const std::optional<std::string>& category,
                             const std::optional<std::string>&, const std::optional<ProviderMeta>&) const override {
        auto* state = app.try_state<app::AppState>();
        if (!state) return Result<Json>(app::database_not_open());
        return gemini::gemini_editor_view(*state, settings, category);
    }

    // A chat file is a JSON document or the line log that rebuilds one.
    static SessionRecord session_record() {
        return {.provider_id = "gemini",
                .roots = [] { return std::vector<std::filesystem::path>{gemini::get_gemini_config_dir() / "tmp"}; },
                .scan = gemini::scan_gemini_sessions,
                .load = gemini::load_gemini_session_messages,
                .reference_document = [](std::string_view bytes) -> std::optional<Json> {
                    if (!core::text::is_valid_utf8(bytes)) return std::nullopt;
                    return gemini::parse_gemini_session_log(bytes);
                },
                .reference_text = gemini::gemini_reference_text,
                .delete_file = delete_source<gemini::delete_gemini_session>};
    }

    // ---- start-up steps ----
    static constexpr StartupSteps kStartupSteps{.first_repair = scrub_leaked_common_config_credentials};
};

} // namespace

const ClientModule& gemini_module() {
    static const GeminiModule module;
    return module;
}

} // namespace quvix::clients::gemini
