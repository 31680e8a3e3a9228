#include "clients/pi/module.h"
#include "clients/pi/pi_client_commands.h"
#include "clients/pi/pi_prompt_file_commands.h"
#include "clients/pi/prompt_template_commands.h"
#include "clients/pi/quvix_endpoint.h"
#include "clients/pi/tool_facts.h"

#include "clients/pi/paths.h"
#include "clients/pi/pi_mcp.h"
#include "clients/pi/pi_models.h"
#include "clients/pi/pi_prompt_files.h"
#include "clients/pi/pi_providers.h"
#include "clients/pi/session_files.h"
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

namespace quvix::clients::pi {

namespace {

// Pi runs an `apiKey` that begins with "!" as a command, and expands "$NAME" as a shell does.
bool pi_expands_link_value(std::string_view field, std::string_view value) {
    if (field == "apiKey" && core::text::trim_white_space(value).starts_with('!')) return true;
    return has_expansion_syntax(value, true);
}
Result<Json> pi_link_settings(const LinkSettingsInput& input) {
    const std::string model = TRY(shared::require_link_model("pi", input.fields));
    const LinkProviderFields& f = input.fields;
    Json settings = Json::object();
    if (f.name && !f.name->empty()) settings["name"] = *f.name;
    if (!input.first_endpoint.empty()) settings["baseUrl"] = input.first_endpoint;
    if (f.apiKey) settings["apiKey"] = *f.apiKey;
    settings["api"] = input.wire_name;
    settings["models"] = Json::array({Json{{"id", model}, {"name", model}}});
    return settings;
}

// The fixed rules of its providers.
constexpr ProviderPolicy kPiProviderPolicy{
    .undoes_unrecorded_live_write = false,
    .resync = ResyncStep::OwnServices,
};

// Pi keeps its models file and its rows together in a provider service of its own.
Result<bool> pi_module_add(const app::AppState& state, Provider provider, std::optional<bool> add_to_live) {
    return pi::add_pi_provider(state, std::move(provider), add_to_live.value_or(true));
}
constexpr ProviderService kPiProviderService{
    .switch_provider = pi::switch_pi_provider,
    .add_provider = pi_module_add,
    .update_provider = pi::update_pi_provider,
    .delete_provider = pi::delete_pi_provider,
    .remove_from_live = pi::remove_pi_provider_from_live,
};

constexpr ProviderAddress kPiProviderAddress{.endpoint_and_key = pi::pi_endpoint_and_key,
                                             .reachability_target = pi::pi_reachability_target};

constexpr LiveEntries kPiLiveEntries{
    .holds = [](const std::string& id) -> Result<bool> { return TRY(pi::read_pi_live_entries()).contains(id); }};

class PiModule final : public ModuleWithFacets<PiModule>,
                       public ProviderLive,
                       public ProviderWorkflow,
                       public UsageImporter {
  public:
    // ---- page commands ----
    static constexpr AddPageCommands kPageCommands[] = {register_pi_client_commands, register_pi_prompt_file_commands,
                                                        register_pi_prompt_template_commands};
    // ---- provider facets ----
    PiModule()
        : ProviderLive(this, kPiProviderPolicy, kPiProviderAddress, kPiLiveEntries),
          ProviderWorkflow(this, kPiProviderPolicy, {}, &kPiProviderService) {}

    // ---- service facets ----
    static constexpr LinkRow link_row{
        .wire_names = {"anthropic-messages", "openai-completions", "openai-responses", "google-generative-ai"},
        .settings = pi_link_settings,
        .expands_value = pi_expands_link_value};
    static const ToolFacts& tool_facts() { return pi::tool_facts(); }

    // ---- MCP servers: the chained write ----
    // Pi refuses a name that only differs from another server it has by "-" against "_".
    static constexpr McpRow mcp_row{.group = McpFileGroup::Chained,
                                    .keeps_switched_off_entries = true,
                                    .compares_with_stored_servers = true,
                                    .files = &pi::pi_mcp_files,
                                    .sync = &pi::sync_pi_mcp_server,
                                    .import = &pi::import_mcp_from_pi,
                                    .lock = &pi::pi_mcp_lock,
                                    .plan = &pi::plan_pi_mcp_chain_change,
                                    .clean_up = &pi::remove_disabled_pi_mcp_entry,
                                    .clean_up_warning = "清理 Pi 中已禁用的 MCP 条目 '{}' 失败: {}"};

    static constexpr ClientIdentity identity{.app = AppType::Pi,
                                             .label = "pi",
                                             .log_name = "Pi",
                                             .additive = true,
                                             .config_dir = &pi::resolve_pi_agent_dir,
                                             .status_file = &pi::pi_models_json_path};
    // `AGENTS.md` is shared with Pi and the user's editor: it decides which prompt is enabled and
    // is changed only under the revision check.
    static constexpr PromptRow prompt_row{.mode = PromptFileMode::Revisioned, .lock = &pi::lock_pi_agents_md_file};
    static constexpr SkillsRow skills_row{.kind = SkillDirKind::NativeByPresence, .may_hold_skill_store = true};
    static constexpr QuvixEndpointOf kQuvixEndpoint = pi_quvix_endpoint_target;
    static constexpr LiveRow live_row{
        .files = []() -> std::vector<std::filesystem::path> {
            std::vector<std::filesystem::path> files;
            for (auto path : {pi::pi_models_json_path(), pi::pi_settings_json_path()})
                if (path) files.push_back(std::move(*path));
            return files;
        },
        .read = []() -> Result<Json> {
            return AppError::invalid_input("Pi providers are read from Pi's native models file");
        },
        .validate = [](const Provider& provider) -> Result<void> {
            return pi::validate_pi_provider_settings(provider.id, provider.settingsConfig);
        },
        // Pi's providers are written by the Pi provider service, which keeps models and rows together.
        .apply = [](const app::AppState&, const Provider&) -> Result<void> {
            return AppError::invalid_input("Pi providers use the Pi provider service");
        },
        .remove = [](const app::AppState& state, const std::string& id) -> Result<void> {
            return pi::remove_pi_provider_from_live(state, id);
        },
        .holds = [](const std::string& id) -> Result<bool> { return pi::pi_models_has_key(id); }};

    // ---- updating, editor saves, lists and folders ----
    static constexpr ProviderLists kProviderLists{.list = [](const app::AppState& state, database::DatabaseHandle&) {
        return pi::list_pi_providers_synced(state);
    }};
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return shared::pi_family::import_pi_session_usage(db, pi::pi_session_usage_config());
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }

    static SessionRecord session_record() {
        auto record = shared::pi_family::pi_family_session_record<pi::pi_session_profile>("pi");
        record.scan = [](bool& incomplete) {
            return shared::pi_family::scan_pi_family_sessions(pi::pi_session_profile(), incomplete);
        };
        record.discovery = [] { return std::optional<Json>(pi::pi_session_discovery()); };
        record.delete_file = [](const std::filesystem::path& root, const std::filesystem::path& source,
                                const std::string& id) {
            return shared::pi_family::delete_pi_session(pi::pi_session_profile(), root, source, id);
        };
        record.shared_dir = []() -> std::optional<std::filesystem::path> {
            auto agent = pi::resolve_pi_agent_dir();
            if (!agent) return std::nullopt;
            return *agent / "sessions";
        };
        return record;
    }

    static constexpr StartupSteps kStartupSteps{.own_providers =
                                                    OwnProvidersImport{"Pi", "native", sync_pi_providers_from_live}};
};

} // namespace

const ClientModule& pi_module() {
    static const PiModule module;
    return module;
}

} // namespace quvix::clients::pi
