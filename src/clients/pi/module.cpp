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
#include "clients/shared/pi_session_early.h"
#include "clients/shared/pi_session_list.h"
#include "clients/shared/pi_session_usage.h"
#include "clients/shared/reachability.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"

#include <spdlog/spdlog.h>

namespace quvix::clients::pi {

namespace {

// Pi runs an `apiKey` that begins with "!" as a command, and expands "$NAME" as a shell does.
class PiLinkValues final : public LinkImport {
  public:
    using LinkImport::LinkImport;
    bool expands_link_value(std::string_view field, std::string_view value) const override {
        if (field == "apiKey" && core::text::trim_white_space(value).starts_with('!')) return true;
        return has_expansion_syntax(value, true);
    }
    Result<Json> link_settings(const LinkSettingsInput& input) const override {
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
};

// The MCP service's log, where a delete reports a leftover entry it could not clean up.
std::shared_ptr<spdlog::logger> pi_mcp_service_log() { return core::log::log_target("quvix_lib::services::mcp"); }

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
    void register_page_commands(app::CommandTable& table) const override {
        register_pi_client_commands(table);
        register_pi_prompt_file_commands(table);
        register_pi_prompt_template_commands(table);
    }
    // ---- provider facets ----
    PiModule()
        : ProviderLive(this, kPiProviderPolicy, kPiProviderAddress, kPiLiveEntries),
          ProviderWorkflow(this, kPiProviderPolicy, {}, &kPiProviderService) {}

    // ---- service facets ----
    static const LinkImport& link_rules() {
        static const PiLinkValues rules(
            {"anthropic-messages", "openai-completions", "openai-responses", "google-generative-ai"});
        return rules;
    }
    static const ToolFacts& tool_facts() { return pi::tool_facts(); }

    Result<std::filesystem::path> skills_dir() const override { return skills_dir_under(config_dir()); }
    // Pi refuses a name that only differs from another server it has by "-" against "_".
    bool compares_with_stored_servers() const override { return true; }

    // ---- MCP servers: the chained write ----
    McpFileGroup mcp_file_group() const override { return McpFileGroup::Chained; }
    Result<void> write_mcp_server(const std::string& id, const Json& spec) const override {
        return pi::sync_pi_mcp_server(id, spec);
    }
    Result<void> remove_mcp_server(const std::string& id) const override {
        return pi::sync_pi_mcp_server(id, std::nullopt);
    }
    bool keeps_switched_off_entries() const override { return true; }
    void clean_up_switched_off_mcp_entry(const std::string& id, const Json& stored_definition) const override {
        auto removed = pi::remove_disabled_pi_mcp_entry(id, stored_definition);
        if (!removed)
            pi_mcp_service_log()->warn("清理 Pi 中已禁用的 MCP 条目 '{}' 失败: {}", id, removed.error().display());
    }
    Result<std::size_t> import_mcp_servers(database::DatabaseHandle& db) const override {
        return pi::import_mcp_from_pi(db);
    }
    shared::McpFileLock* mcp_chain_lock() const override { return &pi::pi_mcp_lock(); }
    Result<std::vector<std::filesystem::path>> mcp_files() const override {
        auto dir = pi::resolve_pi_agent_dir();
        if (!dir) return std::unexpected(dir.error());
        return std::vector<std::filesystem::path>{*dir / "mcp.json"};
    }
    Result<shared::McpChainPart> plan_mcp_chain_change(const shared::McpChainChange& change) const override {
        const bool enabling = change.mode == shared::McpWriteMode::Enable;
        if (enabling && change.stored) TRY_VOID(pi::check_pi_mcp_name_against_enabled(change.id, *change.stored));
        shared::McpChainPart part;
        auto path = TRY(pi::get_pi_mcp_json_path());
        // Pi is not installed: nothing is written, but a server Pi could never take is refused.
        if (!path) {
            if (enabling) TRY_VOID(pi::validate_pi_mcp_server(change.id, change.spec.value_or(Json())));
            return part;
        }
        part.groups.push_back(shared::single_file_group(*path, [change](const std::optional<std::string>& current) {
            return pi::plan_pi_mcp_text(current, change.id, change.mode, change.spec);
        }));
        return part;
    }

    AppType app() const override { return AppType::Pi; }
    SkillDirKind skill_dir_kind() const override { return SkillDirKind::NativeByPresence; }
    bool may_hold_skill_store() const override { return true; }
    std::string_view label() const override { return "pi"; }
    std::string_view log_name() const override { return "Pi"; }
    bool additive() const override { return true; }
    const QuvixEndpointTarget* quvix_endpoint_target() const override { return &pi_quvix_endpoint_target(); }
    std::vector<std::filesystem::path> live_files() const override {
        std::vector<std::filesystem::path> files;
        for (auto path : {pi::pi_models_json_path(), pi::pi_settings_json_path()})
            if (path) files.push_back(std::move(*path));
        return files;
    }

    // ---- updating, editor saves, lists and folders ----
    Result<database::dao::ProviderList> list_providers(const app::AppState& state,
                                                       database::DatabaseHandle&) const override {
        return pi::list_pi_providers_synced(state);
    }
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return shared::pi_family::import_pi_session_usage(db, pi::pi_session_usage_config());
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }

    Result<std::filesystem::path> config_dir() const override { return pi::resolve_pi_agent_dir(); }
    Result<FolderStatus> config_status() const override {
        std::filesystem::path dir = TRY(pi::resolve_pi_agent_dir());
        std::filesystem::path models = TRY(pi::pi_models_json_path());
        return shared::folder_status_of(models, dir);
    }

    Result<std::filesystem::path> prompt_file_path() const override {
        return TRY(pi::resolve_pi_agent_dir()) / "AGENTS.md";
    }

    // `AGENTS.md` is shared with Pi and the user's editor: it decides which prompt is enabled and
    // is changed only under the revision check.
    PromptFileMode prompt_file_mode() const override { return PromptFileMode::Revisioned; }
    Result<std::unique_ptr<LockedPromptFile>> lock_prompt_file() const override { return pi::lock_pi_agents_md_file(); }

    Result<Json> read_live_settings() const override {
        return AppError::invalid_input("Pi providers are read from Pi's native models file");
    }
    Result<bool> live_has_provider(const std::string& id) const override { return pi::pi_models_has_key(id); }

    Result<void> validate_settings(const Provider& provider) const override {
        return pi::validate_pi_provider_settings(provider.id, provider.settingsConfig);
    }

    // Pi's providers are written by the Pi provider service, which keeps models and rows together.
    Result<void> apply_live(const app::AppState&, const Provider&) const override {
        return AppError::invalid_input("Pi providers use the Pi provider service");
    }
    Result<void> remove_live(const app::AppState& state, const std::string& id) const override {
        return pi::remove_pi_provider_from_live(state, id);
    }

    // ---- sessions ----
    std::string_view session_provider_id() const override { return "pi"; }
    Result<std::vector<std::filesystem::path>> session_roots() const override {
        std::vector<std::filesystem::path> roots;
        for (auto& root : shared::pi_family::pi_session_roots(pi::pi_session_profile()))
            roots.push_back(std::move(root.path));
        return roots;
    }
    std::optional<std::filesystem::path> shared_session_dir() const override {
        auto agent = config_dir();
        if (!agent) return std::nullopt;
        return *agent / "sessions";
    }
    std::vector<SessionListEntry> scan_sessions(bool& scan_incomplete) const override {
        return shared::pi_family::scan_pi_family_sessions(pi::pi_session_profile(), scan_incomplete);
    }
    Result<std::vector<SessionMessage>> load_session_messages(std::string_view loader_path) const override {
        return session_outcome(
            shared::pi_family::load_pi_session_messages(pi::pi_session_profile(), std::filesystem::path(loader_path)));
    }
    Result<std::vector<SessionMessage>> load_session_messages_early(std::string_view loader_path,
                                                                    shared::EarlyMessages& early) const override {
        return session_outcome(shared::pi_family::load_pi_session_messages_early(
            pi::pi_session_profile(), std::filesystem::path(loader_path), early));
    }
    Result<bool> delete_session_file(const std::filesystem::path& root, const std::filesystem::path& source,
                                     std::string_view session_id) const override {
        return session_outcome(
            shared::pi_family::delete_pi_session(pi::pi_session_profile(), root, source, std::string(session_id)));
    }
    std::optional<Json> session_discovery() const override { return pi::pi_session_discovery(); }

    // ---- start-up steps ----
    std::optional<OwnProvidersImport> own_providers_import() const override {
        return OwnProvidersImport{"Pi", "native", pi::sync_pi_providers_from_live};
    }
};

} // namespace

const ClientModule& pi_module() {
    static const PiModule module;
    return module;
}

} // namespace quvix::clients::pi
