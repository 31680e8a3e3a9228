#include "clients/hermes/module.h"
#include "clients/hermes/hermes_memory_commands.h"
#include "clients/hermes/hermes_provider_commands.h"
#include "clients/hermes/quvix_endpoint.h"
#include "clients/hermes/tool_facts.h"

#include "clients/hermes/hermes_config.h"
#include "clients/hermes/hermes_import.h"
#include "clients/hermes/hermes_providers.h"
#include "clients/hermes/mcp.h"
#include "clients/hermes/paths.h"
#include "clients/hermes/sessions.h"
#include "clients/hermes/sessions_rows.h"
#include "clients/hermes/sessions_wsl.h"
#include "clients/predicates.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/link_provider.h"
#include "clients/shared/mcp_rows.h"
#include "clients/shared/module_support.h"
#include "clients/shared/reachability.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"

namespace quvix::clients::hermes {

namespace {

// A provider link for Hermes: one entry of its custom providers.
Result<Json> hermes_link_settings(const LinkSettingsInput& input) {
    const LinkProviderFields& f = input.fields;
    Json settings = Json::object();
    if (f.name && !f.name->empty()) settings["name"] = *f.name;
    if (!input.first_endpoint.empty()) settings["base_url"] = input.first_endpoint;
    if (f.apiKey) settings["api_key"] = *f.apiKey;
    settings["api_mode"] = input.wire_name;
    if (f.model) settings["models"] = Json::array({Json{{"id", *f.model}, {"name", *f.model}}});
    return settings;
}

// The fixed rules of its providers.
constexpr ProviderPolicy kHermesProviderPolicy{
    .resync = ResyncStep::EveryManagedProvider,
    .deletion = DeleteRule::LiveEntryFirst,
};

Result<std::string> hermes_module_reachability(const Json& settings, const Json& meta) {
    (void)meta;
    if (auto base = shared::reachability_non_blank(settings, "/base_url")) return *base;
    return app_error_localized("hermes_base_url_missing", "Hermes 供应商缺少 base_url",
                               "Hermes provider is missing `base_url`");
}

constexpr ProviderAddress kHermesProviderAddress{
    .base_url_at = "/base_url", .api_key_at = "/api_key", .reachability_target = hermes_module_reachability};

constexpr LiveEntries kHermesLiveEntries{.holds = [](const std::string& id) -> Result<bool> {
    return TRY(hermes::find_hermes_provider_by_key(id)).has_value();
}};

class HermesModule final : public ModuleWithFacets<HermesModule>, public ProviderLive, public ProviderWorkflow {
  public:
    // ---- page commands ----
    static constexpr AddPageCommands kPageCommands[] = {register_hermes_memory_commands,
                                                        register_hermes_provider_commands};
    // ---- provider facets ----
    HermesModule()
        : ProviderLive(this, kHermesProviderPolicy, kHermesProviderAddress, kHermesLiveEntries),
          ProviderWorkflow(this, kHermesProviderPolicy) {}

    // ---- service facets ----
    static constexpr LinkRow link_row{.wire_names = {"anthropic_messages", "chat_completions", "codex_responses", ""},
                                      .settings = hermes_link_settings,
                                      .expands_value = expands_template_forms};
    static const ToolFacts& tool_facts() { return hermes::tool_facts(); }

    static constexpr ClientIdentity identity{.app = AppType::Hermes,
                                             .label = "Hermes",
                                             .log_name = "Hermes",
                                             .additive = true,
                                             .config_dir = &path_of<&hermes::get_hermes_home_dir>,
                                             .status_file = &path_of<&hermes::get_hermes_config_yaml_path>};
    static constexpr PromptRow prompt_row{.file_name = "SOUL.md"};
    static constexpr SkillsRow skills_row{};
    static constexpr QuvixEndpointOf kQuvixEndpoint = hermes_quvix_endpoint_target;
    static constexpr LiveRow live_row{
        .files = [] { return std::vector<std::filesystem::path>{hermes::get_hermes_config_yaml_path()}; },
        .read = []() -> Result<Json> {
            if (!shared::live_path_present(hermes::get_hermes_config_yaml_path()))
                return AppError::localized("hermes.config.missing", "Hermes 配置文件不存在",
                                           "Hermes configuration file not found");
            Json document = TRY(hermes::read_hermes_config_yaml());
            return hermes::convert_hermes_yaml_to_json(document);
        },
        .validate = [](const Provider& provider) -> Result<void> {
            if (!provider.settingsConfig.is_object()) return shared::settings_not_object_error("hermes", "Hermes");
            return ok();
        },
        .apply = [](const app::AppState&, const Provider& provider) -> Result<void> {
            TRY(hermes::write_hermes_provider_to_config(provider.id, provider.settingsConfig));
            shared::provider_live_log()->debug("Hermes provider '{}' written to live config", provider.id);
            return ok();
        },
        .remove = remove_by_id<&hermes::remove_hermes_live_provider>,
        .holds = [](const std::string& id) -> Result<bool> {
            for (const auto& [key, entry] : TRY(hermes::read_hermes_live_providers()))
                if (key == id) return true;
            return false;
        }};

    // ---- updating, editor saves, lists and folders ----
    // ---- MCP servers ----
    static constexpr McpRow mcp_row =
        shared::direct_mcp_row<&hermes::get_hermes_config_yaml_path, &hermes::upsert_hermes_mcp_server,
                               &hermes::remove_hermes_mcp_server, &hermes::import_hermes_mcp_servers>();

    // The entry is written; making it Hermes' model default is a second write whose failure
    // the user hears about without losing the entry.
    void after_switch_write(const Provider& provider, SwitchResult& result) const override {
        if (auto defaults = hermes::switch_hermes_live_provider(provider.id, provider.settingsConfig); !defaults) {
            const std::string shown = defaults.error().display();
            core::log::live_logger(std::string(shared::kProviderLogTarget))
                ->warn("Failed to update Hermes model defaults after switching to '{}': {}", provider.id, shown);
            result.warnings.push_back("hermes_model_defaults_failed:" + shown);
        }
    }

    static SessionRecord session_record() {
        return {
            .provider_id = "hermes",
            .roots = [] { return std::vector<std::filesystem::path>{hermes::get_hermes_home_dir() / "sessions"}; },
            .scan = hermes::scan_hermes_sessions,
            .load = hermes::read_hermes_session_file_messages,
            .database = {.prefix = "sqlite:",
                         .parse =
                             [](std::string_view source) {
                                 return hermes::parse_hermes_sqlite_source(source).transform([](auto parsed) {
                                     return std::pair(std::filesystem::path(parsed.first), std::move(parsed.second));
                                 });
                             },
                         .own_database = hermes::get_hermes_state_db_path,
                         .label = "Hermes database",
                         .load =
                             [](std::string_view source, shared::EarlyMessages* early) {
                                 return hermes::load_hermes_session_messages(source, {}, early);
                             },
                         .remove = hermes::delete_hermes_session_from_db,
                         .revision_tables = {"messages"},
                         .cells = {{"messages"}, {"content", "reasoning", "tool_calls"}},
                         .read_cell = [](const std::filesystem::path& database, std::string_view session_id,
                                         std::string_view row_id,
                                         std::string_view column) -> std::optional<SessionResult<std::string>> {
                             const std::string db_text = core::text::path_to_text(database);
                             if (!hermes::is_wsl_unc_path(db_text)) return std::nullopt;
                             return hermes::read_hermes_wsl_cell(db_text, session_id, row_id, column);
                         }},
            .delete_file =
                [](const std::filesystem::path&, const std::filesystem::path& source, const std::string& session_id) {
                    return hermes::delete_hermes_session_file(session_id, source);
                }};
    }

    static constexpr StartupSteps kStartupSteps{.own_providers =
                                                    OwnProvidersImport{"Hermes", "live", import_hermes_live_providers}};
};

} // namespace

const ClientModule& hermes_module() {
    static const HermesModule module;
    return module;
}

} // namespace quvix::clients::hermes

namespace quvix::clients::hermes {

Result<void> remove_hermes_live_provider(const std::string& id) {
    if (!shared::live_path_present(hermes::get_hermes_home_dir())) {
        shared::provider_live_log()->debug("Hermes config directory doesn't exist, skipping removal of '{}'", id);
        return {};
    }
    TRY(remove_hermes_provider_from_config(id));
    shared::provider_live_log()->info("Hermes provider '{}' removed from live config", id);
    return ok();
}

} // namespace quvix::clients::hermes
