#include "clients/omp/module.h"
#include "clients/omp/omp_commands.h"
#include "clients/omp/tool_facts.h"

#include "clients/omp/omp_entries.h"
#include "clients/omp/omp_files.h"
#include "clients/omp/omp_mcp.h"
#include "clients/omp/omp_models.h"
#include "clients/omp/omp_providers.h"
#include "clients/omp/paths.h"
#include "clients/omp/session_files.h"
#include "clients/predicates.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/link_provider.h"
#include "clients/shared/mcp_rows.h"
#include "clients/shared/pi_session_early.h"
#include "clients/shared/pi_session_list.h"
#include "clients/shared/pi_session_record.h"
#include "clients/shared/pi_session_usage.h"
#include "clients/shared/reachability.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"

#include <spdlog/spdlog.h>

namespace quvix::clients::omp {

namespace {

// Oh My Pi reads an `apiKey` written like an environment variable's name as that variable,
// resolves a name that a `.env` or the environment defines, and runs one beginning with "!".
bool omp_looks_like_env_name(std::string_view value) {
    if (value.empty() || !((value[0] >= 'A' && value[0] <= 'Z') || value[0] == '_')) return false;
    for (char c : value)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}
bool omp_expands_link_value(std::string_view field, std::string_view value) {
    if (field == "apiKey") {
        if (omp_looks_like_env_name(value) || core::text::trim_white_space(value).starts_with('!')) return true;
        if (omp::resolve_omp_config_value(value) != value) return true;
    }
    return has_expansion_syntax(value, false);
}
Result<Json> omp_link_settings(const LinkSettingsInput& input) {
    const std::string model = TRY(shared::require_link_model("omp", input.fields));
    Json settings = Json::object();
    settings["baseUrl"] = input.first_endpoint;
    settings["apiKey"] = input.fields.apiKey.value_or("");
    settings["api"] = input.wire_name;
    settings["models"] = Json::array({Json{{"id", model}, {"name", model}}});
    return settings;
}

// The fixed rules of its providers.
constexpr ProviderPolicy kOmpProviderPolicy{
    .undoes_unrecorded_live_write = false,
    .resync = ResyncStep::OwnServices,
};

// Oh My Pi keeps its models file and its rows together in a provider service of its own.
Result<bool> omp_module_add(const app::AppState& state, Provider provider, std::optional<bool> add_to_live) {
    return omp::add_omp_provider(state, std::move(provider), add_to_live.value_or(true));
}
constexpr ProviderService kOmpProviderService{
    .switch_provider = omp::switch_omp_provider,
    .add_provider = omp_module_add,
    .update_provider = omp::update_omp_provider,
    .delete_provider = omp::delete_omp_provider,
    .remove_from_live = omp::remove_omp_provider_from_live,
};

Result<std::string> omp_module_reachability(const Json& settings, const Json& meta) {
    (void)meta;
    return get_omp_provider_base_url(settings);
}

std::pair<std::string, std::string> omp_module_endpoint_and_key(const Json& settings) {
    // The key may name where it is kept; a rule that fails gives "".
    return {quvix::clients::pi_style_base_url(settings),
            omp::resolve_omp_config_value(quvix::clients::settings_string_at(settings, "apiKey"))};
}

constexpr ProviderAddress kOmpProviderAddress{.endpoint_and_key = omp_module_endpoint_and_key,
                                              .reachability_target = omp_module_reachability};

constexpr LiveEntries kOmpLiveEntries{
    .holds = [](const std::string& id) -> Result<bool> { return TRY(omp::read_omp_live_providers()).contains(id); }};

class OmpModule final : public ModuleWithFacets<OmpModule>,
                        public ProviderLive,
                        public ProviderWorkflow,
                        public UsageImporter {
  public:
    // ---- page commands ----
    static constexpr AddPageCommands kPageCommands[] = {register_omp_commands};
    // ---- provider facets ----
    OmpModule()
        : ProviderLive(this, kOmpProviderPolicy, kOmpProviderAddress, kOmpLiveEntries),
          ProviderWorkflow(this, kOmpProviderPolicy, {}, &kOmpProviderService) {}

    // ---- service facets ----
    static constexpr LinkRow link_row{
        .wire_names = {"anthropic-messages", "openai-completions", "openai-responses", "google-generative-ai"},
        .settings = omp_link_settings,
        .expands_value = omp_expands_link_value,
        .id_form = LinkIdForm::SlugAndUuid};
    static const ToolFacts& tool_facts() { return omp::tool_facts(); }

    // ---- MCP servers: the chained write ----
    // A server switched off by the chained write keeps its entry (`enabled` false, listed in
    // `disabledServers`), and only the entry the program wrote is touched.
    static constexpr McpRow mcp_row{
        .group = McpFileGroup::Chained,
        .keeps_switched_off_entries = true,
        .checks_own_entries = true,
        .files = &shared::mcp_files_of<&omp::get_omp_mcp_json_path>,
        .write =
            [](const std::string& id, const Json& spec) {
                return omp::sync_omp_mcp_server(id, {McpWriteMode::Enable, spec, spec});
            },
        .remove =
            [](const std::string& id) {
                return omp::sync_omp_mcp_server(id, {McpWriteMode::Remove, std::nullopt, std::nullopt});
            },
        .import = &omp::import_mcp_from_omp,
        .lock = &omp::omp_mcp_lock,
        .plan = &omp::plan_omp_mcp_chain_change,
        .keeps_switched_off = &omp::omp_keeps_mcp_server_switched_off,
        .clean_up = &omp::remove_disabled_omp_mcp_entry,
        .clean_up_warning = "Cleaning disabled Oh My Pi MCP '{}' failed: {}"};

    static constexpr ClientIdentity identity{.app = AppType::Omp,
                                             .label = "omp",
                                             .log_name = "Omp",
                                             .display_name = "Oh My Pi",
                                             .additive = true,
                                             .config_dir = &omp::get_omp_agent_dir,
                                             .status_file = &omp::get_omp_models_path};
    // The prompt file is not imported on the first start: the client came after that import.
    static constexpr PromptRow prompt_row{.imported_on_first_start = false};
    static constexpr SkillsRow skills_row{.kind = SkillDirKind::NativeByPresence};
    static constexpr LiveRow live_row{
        .files = []() -> std::vector<std::filesystem::path> {
            std::vector<std::filesystem::path> files;
            if (auto models = omp::get_omp_models_file_path()) files.push_back(std::move(*models));
            return files;
        },
        .read = []() -> Result<Json> {
            return AppError::invalid_input("Oh My Pi providers are read from Oh My Pi's native models file");
        },
        .validate = [](const Provider& provider) -> Result<void> {
            return omp::validate_omp_provider_entry(provider.id, provider.settingsConfig);
        },
        // Oh My Pi's providers are written by its own provider service.
        .apply = [](const app::AppState&, const Provider&) -> Result<void> {
            return AppError::invalid_input("Oh My Pi providers use the Oh My Pi provider service");
        },
        .remove = [](const app::AppState& state, const std::string& id) -> Result<void> {
            return omp::remove_omp_provider_from_live(state, id);
        },
        .holds = [](const std::string& id) -> Result<bool> {
            return TRY(omp::read_omp_live_providers()).contains(id);
        }};

    // ---- updating, editor saves, lists and folders ----
    static constexpr ProviderLists kProviderLists{.list = [](const app::AppState& state, database::DatabaseHandle&) {
        return omp::list_omp_providers_synced(state);
    }};
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return shared::pi_family::import_pi_session_usage(db, omp::omp_session_usage_config());
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }

    static SessionRecord session_record() {
        auto record = shared::pi_family::pi_family_session_record<omp::omp_session_profile>("omp");
        record.scan = omp::scan_omp_sessions;
        record.delete_file = omp::delete_omp_session;
        return record;
    }

    static constexpr StartupSteps kStartupSteps{
        .own_providers = OwnProvidersImport{"Oh My Pi", "native", sync_omp_providers_from_live}};
};

} // namespace

const ClientModule& omp_module() {
    static const OmpModule module;
    return module;
}

} // namespace quvix::clients::omp
