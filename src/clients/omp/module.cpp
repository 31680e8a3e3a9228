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
#include "clients/shared/pi_session_early.h"
#include "clients/shared/pi_session_list.h"
#include "clients/shared/pi_session_usage.h"
#include "clients/shared/reachability.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"

#include <spdlog/spdlog.h>

namespace quvix::clients::omp {

namespace {

// Oh My Pi reads an `apiKey` written like an environment variable's name as that variable,
// resolves a name that a `.env` or the environment defines, and runs one beginning with "!".
class OmpLinkValues final : public LinkImport {
  public:
    using LinkImport::LinkImport;
    bool expands_link_value(std::string_view field, std::string_view value) const override {
        if (field == "apiKey") {
            if (looks_like_env_name(value) || core::text::trim_white_space(value).starts_with('!')) return true;
            if (omp::resolve_omp_config_value(value) != value) return true;
        }
        return has_expansion_syntax(value, false);
    }
    Result<Json> link_settings(const LinkSettingsInput& input) const override {
        const std::string model = TRY(shared::require_link_model("omp", input.fields));
        Json settings = Json::object();
        settings["baseUrl"] = input.first_endpoint;
        settings["apiKey"] = input.fields.apiKey.value_or("");
        settings["api"] = input.wire_name;
        settings["models"] = Json::array({Json{{"id", model}, {"name", model}}});
        return settings;
    }
    LinkIdForm link_id_form() const override { return LinkIdForm::SlugAndUuid; }

  private:
    static bool looks_like_env_name(std::string_view value) {
        if (value.empty() || !((value[0] >= 'A' && value[0] <= 'Z') || value[0] == '_')) return false;
        for (char c : value)
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
        return true;
    }
};

// The MCP service's log, where a delete reports a leftover entry it could not clean up.
std::shared_ptr<spdlog::logger> omp_mcp_service_log() { return core::log::log_target("quvix_lib::services::mcp"); }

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
                        public PageCommands,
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
    void register_page_commands(app::CommandTable& table) const override { register_omp_commands(table); }
    // ---- provider facets ----
    OmpModule()
        : ProviderLive(this, kOmpProviderPolicy, kOmpProviderAddress, kOmpLiveEntries),
          ProviderWorkflow(this, kOmpProviderPolicy, {}, &kOmpProviderService) {}

    // ---- service facets ----
    static const LinkImport& link_rules() {
        static const OmpLinkValues rules(
            {"anthropic-messages", "openai-completions", "openai-responses", "google-generative-ai"});
        return rules;
    }
    static const ToolFacts& tool_facts() { return omp::tool_facts(); }
    std::string_view display_name() const override { return "Oh My Pi"; }

    Result<std::filesystem::path> skills_dir() const override { return skills_dir_under(config_dir()); }
    // The prompt file is not imported on the first start: the client came after that import.
    bool imported_on_first_start() const override { return false; }
    bool keeps_switched_off_entries() const override { return true; }
    bool checks_own_entries() const override { return true; }

    // ---- MCP servers: the chained write ----
    McpFileGroup mcp_file_group() const override { return McpFileGroup::Chained; }
    Result<void> write_mcp_server(const std::string& id, const Json& spec) const override {
        return omp::sync_omp_mcp_server(id, {McpWriteMode::Enable, spec, spec});
    }
    Result<void> remove_mcp_server(const std::string& id) const override {
        return omp::sync_omp_mcp_server(id, {McpWriteMode::Remove, std::nullopt, std::nullopt});
    }
    // A server switched off by the chained write keeps its entry (`enabled` false, listed in
    // `disabledServers`).
    bool keeps_mcp_server_switched_off(const std::string& id, const Json& stored_definition) const override {
        return omp::omp_keeps_mcp_server_switched_off(id, stored_definition);
    }
    void clean_up_switched_off_mcp_entry(const std::string& id, const Json& stored_definition) const override {
        auto removed = omp::remove_disabled_omp_mcp_entry(id, stored_definition);
        if (!removed)
            omp_mcp_service_log()->warn("Cleaning disabled Oh My Pi MCP '{}' failed: {}", id,
                                        removed.error().display());
    }
    Result<std::size_t> import_mcp_servers(database::DatabaseHandle& db) const override {
        return omp::import_mcp_from_omp(db);
    }
    shared::McpFileLock* mcp_chain_lock() const override { return &omp::omp_mcp_lock(); }
    Result<std::vector<std::filesystem::path>> mcp_files() const override {
        auto path = omp::get_omp_mcp_json_path();
        if (!path) return std::unexpected(path.error());
        return std::vector<std::filesystem::path>{*path};
    }
    Result<shared::McpChainPart> plan_mcp_chain_change(const shared::McpChainChange& change) const override {
        shared::McpChainPart part;
        const auto path = TRY(omp::get_omp_mcp_json_path());
        omp::OmpMcpWriteRequest request{change.mode, change.spec, change.expected_spec};
        part.groups.push_back(shared::single_file_group(
            path,
            [request, id = change.id](const std::optional<std::string>& current) -> Result<std::optional<std::string>> {
                if (current && current->size() > omp::kOmpMaxFileBytes)
                    return AppError::config("omp.errors.fileTooLarge");
                return omp::plan_omp_mcp_text(current, request, id);
            }));
        return part;
    }

    AppType app() const override { return AppType::Omp; }
    SkillDirKind skill_dir_kind() const override { return SkillDirKind::NativeByPresence; }
    std::string_view label() const override { return "omp"; }
    std::string_view log_name() const override { return "Omp"; }
    bool additive() const override { return true; }
    std::vector<std::filesystem::path> live_files() const override {
        std::vector<std::filesystem::path> files;
        if (auto models = omp::get_omp_models_file_path()) files.push_back(std::move(*models));
        return files;
    }

    // ---- updating, editor saves, lists and folders ----
    Result<database::dao::ProviderList> list_providers(const app::AppState& state,
                                                       database::DatabaseHandle&) const override {
        return omp::list_omp_providers_synced(state);
    }
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return shared::pi_family::import_pi_session_usage(db, omp::omp_session_usage_config());
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }

    Result<std::filesystem::path> config_dir() const override { return omp::get_omp_agent_dir(); }
    Result<FolderStatus> config_status() const override {
        std::filesystem::path dir = TRY(omp::get_omp_agent_dir());
        std::filesystem::path models = TRY(omp::get_omp_models_path());
        return shared::folder_status_of(models, dir);
    }

    Result<std::filesystem::path> prompt_file_path() const override {
        return TRY(omp::get_omp_agent_dir()) / "AGENTS.md";
    }

    Result<Json> read_live_settings() const override {
        return AppError::invalid_input("Oh My Pi providers are read from Oh My Pi's native models file");
    }
    Result<bool> live_has_provider(const std::string& id) const override {
        return TRY(omp::read_omp_live_providers()).contains(id);
    }

    Result<void> validate_settings(const Provider& provider) const override {
        return omp::validate_omp_provider_entry(provider.id, provider.settingsConfig);
    }

    // Oh My Pi's providers are written by its own provider service.
    Result<void> apply_live(const app::AppState&, const Provider&) const override {
        return AppError::invalid_input("Oh My Pi providers use the Oh My Pi provider service");
    }
    Result<void> remove_live(const app::AppState& state, const std::string& id) const override {
        return omp::remove_omp_provider_from_live(state, id);
    }

    // ---- sessions ----
    std::string_view session_provider_id() const override { return "omp"; }
    Result<std::vector<std::filesystem::path>> session_roots() const override {
        std::vector<std::filesystem::path> roots;
        for (auto& root : shared::pi_family::pi_session_roots(omp::omp_session_profile()))
            roots.push_back(std::move(root.path));
        return roots;
    }
    std::vector<SessionListEntry> scan_sessions(bool& scan_incomplete) const override {
        return omp::scan_omp_sessions(scan_incomplete);
    }
    Result<std::vector<SessionMessage>> load_session_messages(std::string_view loader_path) const override {
        return session_outcome(shared::pi_family::load_pi_session_messages(omp::omp_session_profile(),
                                                                           std::filesystem::path(loader_path)));
    }
    Result<std::vector<SessionMessage>> load_session_messages_early(std::string_view loader_path,
                                                                    shared::EarlyMessages& early) const override {
        return session_outcome(shared::pi_family::load_pi_session_messages_early(
            omp::omp_session_profile(), std::filesystem::path(loader_path), early));
    }
    Result<bool> delete_session_file(const std::filesystem::path& root, const std::filesystem::path& source,
                                     std::string_view session_id) const override {
        return session_outcome(omp::delete_omp_session(root, source, std::string(session_id)));
    }

    // ---- start-up steps ----
    std::optional<OwnProvidersImport> own_providers_import() const override {
        return OwnProvidersImport{"Oh My Pi", "native", omp::sync_omp_providers_from_live};
    }
};

} // namespace

const ClientModule& omp_module() {
    static const OmpModule module;
    return module;
}

} // namespace quvix::clients::omp
