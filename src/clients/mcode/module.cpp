#include "clients/mcode/module.h"
#include "clients/mcode/quvix_endpoint.h"
#include "clients/mcode/tool_facts.h"

#include "clients/mcode/mcode_config.h"
#include "clients/mcode/mcode_mcp.h"
#include "clients/mcode/paths.h"
#include "clients/mcode/session_usage.h"
#include "clients/mcode/sessions.h"
#include "clients/predicates.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/link_provider.h"
#include "clients/shared/live_list.h"
#include "clients/shared/provider_rows.h"
#include "clients/shared/reachability.h"
#include "database/dao/providers.h"

namespace quvix::clients::mcode {

namespace {

// A provider link for mcode: a custom provider with one model.
class McodeLinkForm final : public TemplateExpandingLinkImport {
  public:
    using TemplateExpandingLinkImport::TemplateExpandingLinkImport;
    Result<Json> link_settings(const LinkSettingsInput& input) const override {
        return shared::custom_kind_link_settings("mcode", input);
    }
    LinkIdForm link_id_form() const override { return LinkIdForm::SlugAndUuid; }
};

constexpr std::size_t kMcodePromptLimit = 32 * 1024;

// A managed card: the row first, then the file; a refused file write puts the old row back.
// Any other card is only stored.
Result<bool> mcode_module_save_updated(const app::AppState& state, const Provider& provider,
                                       const std::optional<Provider>& stored, bool managed) {
    auto db = TRY(app::require_database(state));
    TRY_VOID(database::dao::upsert_provider_row(*db, "mcode", provider, database::dao::ReplaceEndpoints::No));
    if (!managed) return true;
    auto written = mcode::upsert_mcode_provider(provider.id, provider.settingsConfig);
    return shared::restore_provider_after_live_failure(state, AppType::Mcode, provider.id, stored, std::move(written));
}
constexpr ProviderSteps kMcodeProviderSteps{.save_updated_provider = mcode_module_save_updated};

// The fixed rules of its providers.
constexpr ProviderPolicy kMcodeProviderPolicy{
    .resync = ResyncStep::OwnServices,
    .deletion = DeleteRule::LiveEntryFirst,
};

constexpr ProviderAddress kMcodeProviderAddress{.endpoint_and_key = options_endpoint,
                                                .reachability_at = {"/options/baseURL", "/baseURL", "/baseUrl"}};

constexpr LiveEntries kMcodeLiveEntries{
    .holds = [](const std::string& id) -> Result<bool> { return mcode::mcode_provider_exists(id); }};

class McodeModule final : public ModuleWithFacets<McodeModule>,
                          public ProviderLive,
                          public ProviderWorkflow,
                          public McpTarget,
                          public PromptTarget,
                          public SkillsFolder,
                          public SessionStore,
                          public UsageImporter {
  public:
    // ---- provider facets ----
    McodeModule()
        : ProviderLive(this, kMcodeProviderPolicy, kMcodeProviderAddress, kMcodeLiveEntries),
          ProviderWorkflow(this, kMcodeProviderPolicy, kMcodeProviderSteps) {}

    // ---- service facets ----
    static const LinkImport& link_rules() {
        static const McodeLinkForm rules({"anthropic-messages", "openai-completions", "openai-responses", ""});
        return rules;
    }
    static const ToolFacts& tool_facts() { return mcode::tool_facts(); }
    std::string_view display_name() const override { return "MCode"; }

    Result<std::filesystem::path> skills_dir() const override { return skills_dir_under(config_dir()); }

    // ---- MCP servers: the chained write ----
    McpFileGroup mcp_file_group() const override { return McpFileGroup::Chained; }
    Result<void> write_mcp_server(const std::string& id, const Json& spec) const override {
        return mcode::sync_mcode_mcp_server(id, spec);
    }
    Result<void> remove_mcp_server(const std::string& id) const override {
        return mcode::sync_mcode_mcp_server(id, std::nullopt);
    }
    Result<std::size_t> import_mcp_servers(database::DatabaseHandle& db) const override {
        return mcode::import_mcode_mcp_servers(db);
    }
    shared::McpFileLock* mcp_chain_lock() const override { return &mcode::mcode_mcp_lock(); }
    Result<std::vector<std::filesystem::path>> mcp_files() const override {
        return std::vector<std::filesystem::path>{mcode::get_mcode_mcp_config_path()};
    }
    // mcode has no switched-off entries: a server taken away is deleted.
    Result<shared::McpChainPart> plan_mcp_chain_change(const shared::McpChainChange& change) const override {
        shared::McpChainPart part;
        const std::optional<Json> spec =
            change.mode == shared::McpWriteMode::Enable ? change.spec : std::optional<Json>();
        part.groups.push_back(shared::single_file_group(
            mcode::get_mcode_mcp_config_path(),
            [id = change.id, spec](const std::optional<std::string>& current) -> Result<std::optional<std::string>> {
                return std::optional<std::string>(TRY(mcode::plan_mcode_mcp_text(current, id, spec)));
            }));
        return part;
    }

    AppType app() const override { return AppType::Mcode; }
    SkillDirKind skill_dir_kind() const override { return SkillDirKind::Native; }
    std::string_view label() const override { return "mcode"; }
    std::string_view log_name() const override { return "Mcode"; }
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return mcode::import_mcode_session_usage(db);
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }
    bool additive() const override { return true; }
    const QuvixEndpointTarget* quvix_endpoint_target() const override { return &mcode_quvix_endpoint_target(); }
    std::vector<std::filesystem::path> live_files() const override { return {mcode::get_mcode_config_yaml_path()}; }

    // ---- updating, editor saves, lists and folders ----
    Result<database::dao::ProviderList> list_providers(const app::AppState&,
                                                       database::DatabaseHandle& db) const override {
        auto live = mcode::read_mcode_live_config();
        if (!live) return Result<database::dao::ProviderList>(std::unexpected(live.error()));
        return shared::refresh_providers_from_live(db, "mcode", *live);
    }
    Result<std::filesystem::path> config_dir() const override {
        return mcode::get_mcode_config_yaml_path().parent_path();
    }
    Result<FolderStatus> config_status() const override {
        std::filesystem::path file = mcode::get_mcode_config_yaml_path();
        return shared::folder_status_of(file, file.parent_path());
    }

    bool holds_client_config_lock() const override { return true; }

    Result<std::filesystem::path> prompt_file_path() const override {
        return mcode::get_mcode_data_dir() / "AGENTS.md";
    }

    // MCode reads its global instructions whole and refuses more than 32 KiB; the file and the
    // rows change together so a refused row never leaves a prompt in the file.
    PromptFileMode prompt_file_mode() const override { return PromptFileMode::Transactional; }
    Result<void> validate_prompt_content(std::string_view content) const override {
        if (content.size() > kMcodePromptLimit)
            return AppError::invalid_input("MCode global instructions must not exceed 32 KiB");
        return {};
    }

    Result<Json> read_live_settings() const override { return mcode::read_mcode_live_config(); }
    Result<bool> live_has_provider(const std::string& id) const override {
        return TRY(mcode::read_mcode_live_config()).contains(id);
    }

    Result<void> validate_settings(const Provider& provider) const override {
        return mcode::validate_mcode_provider_settings(provider.id, provider.settingsConfig);
    }

    Result<void> apply_live(const app::AppState&, const Provider& provider) const override {
        return mcode::upsert_mcode_provider(provider.id, provider.settingsConfig);
    }
    Result<void> remove_live(const app::AppState&, const std::string& id) const override {
        return mcode::remove_mcode_provider(id);
    }

    // A new entry never replaces one already in mcode's file under the same id.
    Result<void> add_live(const app::AppState&, const Provider& provider, bool replaces_stored) const override {
        return replaces_stored ? mcode::upsert_mcode_provider(provider.id, provider.settingsConfig)
                               : mcode::add_mcode_provider(provider.id, provider.settingsConfig);
    }

  public:
    // ---- sessions ----
    std::string_view session_provider_id() const override { return "mcode"; }
    std::vector<SessionListEntry> scan_sessions(bool& scan_incomplete) const override {
        return clients::mcode::scan_mcode_sessions(scan_incomplete);
    }
    Result<std::vector<SessionMessage>> load_session_messages(std::string_view loader_path) const override {
        return session_outcome(clients::mcode::load_mcode_session_messages(std::string(loader_path)));
    }
    Result<std::vector<SessionMessage>> load_session_messages_early(std::string_view loader_path,
                                                                    shared::EarlyMessages& early) const override {
        return session_outcome(clients::mcode::load_mcode_session_messages(std::string(loader_path), &early));
    }
    std::optional<Result<SessionDatabaseSource>> session_database_source(std::string_view source_path) const override {
        if (!source_path.starts_with("mcode:") || source_path.size() == 6)
            return Result<SessionDatabaseSource>(std::unexpected(AppError::message("Invalid MCode session source")));
        return Result<SessionDatabaseSource>(SessionDatabaseSource{clients::mcode::mcode_runtime_state_db_path(),
                                                                   std::string(source_path.substr(6)), std::nullopt,
                                                                   "MCode database"});
    }
    std::vector<std::string_view> session_revision_tables() const override {
        return {"local_runtime_message_row_migrations", "local_runtime_message_rows", "local_runtime_messages"};
    }
    std::optional<std::string_view> session_delete_hint() const override {
        return "Delete this session in MCode so its runtime state and history are removed together";
    }
};

} // namespace

const ClientModule& mcode_module() {
    static const McodeModule module;
    return module;
}

} // namespace quvix::clients::mcode
