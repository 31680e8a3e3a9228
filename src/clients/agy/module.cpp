#include "clients/agy/module.h"
#include "clients/agy/agy_page_commands.h"
#include "clients/agy/startup.h"
#include "clients/agy/tool_facts.h"

#include "app/application.h"
#include "clients/agy/agy_config.h"
#include "clients/agy/agy_mcp.h"
#include "clients/agy/key_profile.h"
#include "clients/agy/launch.h"
#include "clients/agy/legacy_launcher.h"
#include "clients/agy/paths.h"
#include "clients/agy/session_usage.h"
#include "clients/agy/sessions.h"
#include "clients/agy/signin/account_manager.h"
#include "clients/agy/signin/agy_commands.h"
#include "clients/agy/signin/google_oauth.h"
#include "clients/live_commit.h"
#include "clients/predicates.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/link_provider.h"
#include "clients/shared/mcp_rows.h"
#include "clients/shared/reachability.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "live/live_engine.h"
#include "network/endpoints.h"

#include <spdlog/spdlog.h>

namespace quvix::clients::agy {

namespace {

// A provider link for Antigravity: Gemini's environment, the model under config.model.name.
// An enabled import is added live but never switched to.
Result<void> agy_merge_link_config(LinkProviderFields& fields, const Json& config) {
    const Json* env = config.is_object() && config.contains("env") ? &config.at("env") : &config;
    if (!env->is_object()) return AppError::invalid_input("Antigravity config/env must be an object");
    if (!fields.model) {
        const Json* inner = shared::json_member(config, "config");
        const Json* model = inner ? shared::json_member(*inner, "model") : nullptr;
        if (const std::string* name = model ? shared::json_string_member(*model, "name") : nullptr)
            fields.model = *name;
    }
    shared::merge_gemini_env(fields, *env);
    return {};
}
Result<Json> agy_link_settings(const LinkSettingsInput& input) {
    Json env = shared::gemini_link_env(input.fields, input.first_endpoint);
    env.erase("GEMINI_MODEL");
    Json settings = Json::object();
    settings["env"] = std::move(env);
    if (input.fields.model) settings["config"] = Json{{"model", Json{{"name", *input.fields.model}}}};
    return settings;
}

AppError agy_module_switch_refused() {
    return AppError::localized("agy.switch.unsupported", "Antigravity 的卡片不需要启用，用「打开终端」启动即可",
                               "Antigravity cards are not enabled; use Open terminal to start one");
}

// The fixed rules of its providers.
constexpr ProviderPolicy kAgyProviderPolicy{
    .marks_current_before_apply = true,
    // It keeps no provider in files of its own: a new card is saved and never made current.
    .first_provider_becomes_current = false,
    // Antigravity's cards are launched, not written: saving the current one writes nothing.
    .rewrites_live_on_update = false,
    .deletion = DeleteRule::RowOnly,
};

// Its cards are started from a terminal, never switched to: its own service refuses the switch
// and leaves the other operations to the provider services.
Result<SwitchResult> agy_module_switch(const app::AppState&, const std::string&) { return agy_module_switch_refused(); }
constexpr ProviderService kAgyProviderService{.switch_provider = agy_module_switch};

Result<std::string> agy_module_reachability(const Json& settings, const Json& meta) {
    (void)meta;
    // Gemini's variable when set; Antigravity otherwise talks to Google's API.
    auto base = shared::reachability_first_string(settings, {"/env/GOOGLE_GEMINI_BASE_URL"});
    if (base) return base;
    return network::vendor_endpoints().google_api_base;
}

constexpr ProviderAddress kAgyProviderAddress{.endpoint_and_key = gemini_env_endpoint,
                                              .reachability_target = agy_module_reachability};

class AgyModule final : public ModuleWithFacets<AgyModule>,
                        public ProviderLive,
                        public ProviderWorkflow,
                        public UsageImporter {
  public:
    // Antigravity signs in with the user's Google account: its own configuration is the
    // official one.
    static constexpr OfficialCards kOfficialCards{
        .describe_imported_default = [](Provider& provider) { provider.category = "official"; },
        .counts_as_official_in_editor = quvix::clients::is_official_provider};
    static constexpr AddPageCommands kPageCommands[] = {register_agy_commands};

    // ---- the tool's own sign-in ----
    // Once the account manager is up, it answers for the account the client is signed in
    // with; until then the client's usage report does.
    static constexpr SignInQuotaRecord kSignInQuota{.read = signin::agy_sign_in_quota};
    static constexpr ProfileResume kProfileResume{.find = find_agy_provider_for_resume_command,
                                                  .launch_plan = build_antigravity_launch};
    // ---- provider facets ----
    AgyModule()
        : ProviderLive(this, kAgyProviderPolicy, kAgyProviderAddress),
          ProviderWorkflow(this, kAgyProviderPolicy, {}, &kAgyProviderService) {}

    // ---- service facets ----
    static constexpr LinkRow link_row{.wire_names = {"", "", "", "gemini_native"},
                                      .default_format = 3,
                                      .settings = agy_link_settings,
                                      .merge_config = agy_merge_link_config,
                                      .switches_when_enabled = false};
    static const ToolFacts& tool_facts() { return agy::tool_facts(); }

    // ---- MCP servers: the chained write ----
    static constexpr McpRow mcp_row =
        shared::chained_text_mcp_row<&agy::get_agy_mcp_config_path, &agy::agy_mcp_lock, &agy::sync_agy_mcp_server,
                                     &agy::import_agy_mcp_servers, &agy::plan_agy_mcp_text>(
            {.keeps_switched_off_entries = true,
             .clean_up = &agy::remove_disabled_agy_mcp_entry,
             .clean_up_warning = "Cleaning disabled Antigravity MCP '{}' failed: {}"});

    static constexpr ClientIdentity identity{.app = AppType::Agy,
                                             .label = "Antigravity",
                                             .log_name = "Agy",
                                             .display_name = "Antigravity",
                                             .config_dir = &path_of<&agy::get_agy_cli_dir>,
                                             .status_file = &path_of<&agy::get_agy_settings_path>};
    // Antigravity's shared folder, not its CLI folder; the prompt file is not imported on the first
    // start: the client came after that import.
    static constexpr PromptRow prompt_row{
        .dir = []() -> Result<std::filesystem::path> { return config::resolve_home_dir() / ".gemini" / "config"; },
        .imported_on_first_start = false};
    // Skills live in the configuration every key profile shares, not in the CLI's own folder.
    static constexpr SkillsRow skills_row{
        .kind = SkillDirKind::Native,
        .dir = []() -> Result<std::filesystem::path> { return agy::get_agy_shared_config_dir() / "skills"; },
        .toggles_skills_as_one_step = true};
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return agy::import_agy_session_usage(db);
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }
    static constexpr LiveRow live_row{
        .files = []() -> std::vector<std::filesystem::path> { return {agy::get_agy_settings_path()}; },
        .read = []() -> Result<Json> { return agy::read_agy_live_config(); },
        // Its cards hold Gemini's settings form and pass Gemini's check.
        .validate = [](const Provider& provider) -> Result<void> {
            return provider_live_of(AppType::Gemini).validate_settings(provider);
        },
        // Its cards are started from a terminal, never written into the client's files.
        .apply = [](const app::AppState&, const Provider&) -> Result<void> { return {}; },
        // The client's file never holds a key or endpoint: only a model makes it worth a card.
        .read_for_import = []() -> Result<std::optional<Json>> {
            Json settings = TRY(agy::read_agy_live_config());
            if (!agy::agy_settings_has_provider_values(settings)) return std::optional<Json>();
            return std::optional<Json>(std::move(settings));
        }};

    // ---- updating, editor saves, lists and folders ----

    static SessionRecord session_record() {
        return {.provider_id = "agy",
                .roots = clients::agy::agy_session_roots,
                .scan = scan_reporting_nothing<clients::agy::scan_agy_sessions>,
                .load = clients::agy::load_agy_session_messages,
                .delete_hint = "Delete this session in Antigravity to keep its binary store and summaries consistent"};
    }

    static constexpr StartupSteps kStartupSteps{.sign_in_states = register_agy_sign_in_state,
                                                .later_repair = remove_legacy_agy_launcher,
                                                .test_origin = point_agy_sign_in_at_test_origin};
};

} // namespace

const ClientModule& agy_module() {
    static const AgyModule module;
    return module;
}

} // namespace quvix::clients::agy
