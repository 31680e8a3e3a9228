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
#include "clients/shared/module_support.h"
#include "clients/shared/reachability.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"

namespace quvix::clients::hermes {

namespace {

// A provider link for Hermes: one entry of its custom providers.
class HermesLinkForm final : public TemplateExpandingLinkImport {
  public:
    using TemplateExpandingLinkImport::TemplateExpandingLinkImport;
    Result<Json> link_settings(const LinkSettingsInput& input) const override {
        const LinkProviderFields& f = input.fields;
        Json settings = Json::object();
        if (f.name && !f.name->empty()) settings["name"] = *f.name;
        if (!input.first_endpoint.empty()) settings["base_url"] = input.first_endpoint;
        if (f.apiKey) settings["api_key"] = *f.apiKey;
        settings["api_mode"] = input.wire_name;
        if (f.model) settings["models"] = Json::array({Json{{"id", *f.model}, {"name", *f.model}}});
        return settings;
    }
};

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

class HermesModule final : public ModuleWithFacets<HermesModule>,
                           public PageCommands,
                           public ProviderLive,
                           public ProviderWorkflow,
                           public StartupSteps,
                           public McpTarget,
                           public PromptTarget,
                           public SkillsFolder,
                           public SessionStore {
  public:
    // ---- page commands ----
    void register_page_commands(app::CommandTable& table) const override {
        register_hermes_memory_commands(table);
        register_hermes_provider_commands(table);
    }
    // ---- provider facets ----
    HermesModule()
        : ProviderLive(this, kHermesProviderPolicy, kHermesProviderAddress, kHermesLiveEntries),
          ProviderWorkflow(this, kHermesProviderPolicy) {}

    // ---- service facets ----
    static const LinkImport& link_rules() {
        static const HermesLinkForm rules({"anthropic_messages", "chat_completions", "codex_responses", ""});
        return rules;
    }
    static const ToolFacts& tool_facts() { return hermes::tool_facts(); }

    Result<std::filesystem::path> skills_dir() const override { return skills_dir_under(config_dir()); }
    SkillDirKind skill_dir_kind() const override { return SkillDirKind::Managed; }

    AppType app() const override { return AppType::Hermes; }
    std::string_view label() const override { return "Hermes"; }
    std::string_view log_name() const override { return "Hermes"; }
    bool additive() const override { return true; }
    const QuvixEndpointTarget* quvix_endpoint_target() const override { return &hermes_quvix_endpoint_target(); }
    std::vector<std::filesystem::path> live_files() const override { return {hermes::get_hermes_config_yaml_path()}; }

    // ---- updating, editor saves, lists and folders ----
    Result<std::filesystem::path> config_dir() const override { return hermes::get_hermes_home_dir(); }
    Result<FolderStatus> config_status() const override {
        return shared::folder_status_of(hermes::get_hermes_config_yaml_path(), hermes::get_hermes_home_dir());
    }
    // ---- MCP servers ----
    McpFileGroup mcp_file_group() const override { return McpFileGroup::Direct; }
    Result<std::vector<std::filesystem::path>> mcp_files() const override {
        return std::vector<std::filesystem::path>{hermes::get_hermes_config_yaml_path()};
    }
    Result<void> write_mcp_server(const std::string& id, const Json& spec) const override {
        return hermes::upsert_hermes_mcp_server(id, spec);
    }
    Result<void> remove_mcp_server(const std::string& id) const override {
        return hermes::remove_hermes_mcp_server(id);
    }
    Result<std::size_t> import_mcp_servers_into(std::optional<McpServerMap>& servers) const override {
        return hermes::import_hermes_mcp_servers(servers);
    }

    Result<std::filesystem::path> prompt_file_path() const override {
        return hermes::get_hermes_home_dir() / "SOUL.md";
    }

    Result<Json> read_live_settings() const override {
        if (!shared::live_path_present(hermes::get_hermes_config_yaml_path()))
            return AppError::localized("hermes.config.missing", "Hermes 配置文件不存在",
                                       "Hermes configuration file not found");
        Json document = TRY(hermes::read_hermes_config_yaml());
        return hermes::convert_hermes_yaml_to_json(document);
    }

    Result<bool> live_has_provider(const std::string& id) const override {
        for (const auto& [key, entry] : TRY(hermes::read_hermes_live_providers()))
            if (key == id) return true;
        return false;
    }

    Result<void> validate_settings(const Provider& provider) const override {
        if (!provider.settingsConfig.is_object()) return shared::settings_not_object_error("hermes", "Hermes");
        return ok();
    }

    Result<void> apply_live(const app::AppState&, const Provider& provider) const override {
        TRY(hermes::write_hermes_provider_to_config(provider.id, provider.settingsConfig));
        shared::provider_live_log()->debug("Hermes provider '{}' written to live config", provider.id);
        return ok();
    }
    Result<void> remove_live(const app::AppState&, const std::string& id) const override {
        return hermes::remove_hermes_live_provider(id);
    }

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

    // ---- sessions ----
    std::string_view session_provider_id() const override { return "hermes"; }
    Result<std::vector<std::filesystem::path>> session_roots() const override {
        return std::vector<std::filesystem::path>{hermes::get_hermes_home_dir() / "sessions"};
    }
    std::vector<SessionListEntry> scan_sessions(bool& scan_incomplete) const override {
        return hermes::scan_hermes_sessions(scan_incomplete);
    }
    Result<std::vector<SessionMessage>> load_session_messages(std::string_view loader_path) const override {
        if (loader_path.starts_with("sqlite:"))
            return session_outcome(hermes::load_hermes_session_messages(loader_path));
        return session_outcome(
            hermes::read_hermes_session_file_messages(std::filesystem::path(std::string(loader_path))));
    }
    Result<std::vector<SessionMessage>> load_session_messages_early(std::string_view loader_path,
                                                                    shared::EarlyMessages& early) const override {
        if (loader_path.starts_with("sqlite:"))
            return session_outcome(hermes::load_hermes_session_messages(loader_path, {}, &early));
        return session_outcome(
            hermes::read_hermes_session_file_messages(std::filesystem::path(std::string(loader_path)), &early));
    }
    std::optional<Result<SessionDatabaseSource>> session_database_source(std::string_view source_path) const override {
        if (!source_path.starts_with("sqlite:")) return std::nullopt;
        SessionDatabaseSource source;
        source.own_database = hermes::get_hermes_state_db_path();
        source.label = "Hermes database";
        if (auto parsed = hermes::parse_hermes_sqlite_source(source_path)) {
            source.database = std::filesystem::path(parsed->first);
            source.session_id = parsed->second;
        }
        return Result<SessionDatabaseSource>(std::move(source));
    }
    std::vector<std::string_view> session_revision_tables() const override { return {"messages"}; }
    SessionCellAllowList session_cell_allow_list() const override {
        return {{"messages"}, {"content", "reasoning", "tool_calls"}};
    }
    std::optional<Result<std::string>> read_session_cell(const std::filesystem::path& database,
                                                         std::string_view session_id, std::string_view row_id,
                                                         std::string_view column) const override {
        const std::string db_text = core::text::path_to_text(database);
        if (!hermes::is_wsl_unc_path(db_text)) return std::nullopt;
        return session_outcome(hermes::read_hermes_wsl_cell(db_text, session_id, row_id, column));
    }
    Result<bool> delete_session_file(const std::filesystem::path&, const std::filesystem::path& source,
                                     std::string_view session_id) const override {
        return session_outcome(hermes::delete_hermes_session_file(session_id, source));
    }
    std::optional<Result<bool>> delete_session_from_database(std::string_view session_id,
                                                             std::string_view source_path) const override {
        if (!source_path.starts_with("sqlite:")) return std::nullopt;
        return session_outcome(hermes::delete_hermes_session_from_db(session_id, source_path));
    }

    // ---- start-up steps ----
    std::optional<OwnProvidersImport> own_providers_import() const override {
        return OwnProvidersImport{"Hermes", "live", hermes::import_hermes_live_providers};
    }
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
