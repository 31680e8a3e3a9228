#include "clients/agy/module.h"
#include "clients/agy/agy_page_commands.h"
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
class AgyLinkForm final : public LinkImport {
  public:
    using LinkImport::LinkImport;
    Result<void> merge_link_config(LinkProviderFields& fields, const Json& config) const override {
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
    Result<Json> link_settings(const LinkSettingsInput& input) const override {
        Json env = shared::gemini_link_env(input.fields, input.first_endpoint);
        env.erase("GEMINI_MODEL");
        Json settings = Json::object();
        settings["env"] = std::move(env);
        if (input.fields.model) settings["config"] = Json{{"model", Json{{"name", *input.fields.model}}}};
        return settings;
    }
    bool link_switches_when_enabled() const override { return false; }
};

// The MCP service's log, where a delete reports a leftover entry it could not clean up.
std::shared_ptr<spdlog::logger> agy_mcp_service_log() { return core::log::log_target("quvix_lib::services::mcp"); }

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

// Google, which Antigravity's sign-in, refresh and Cloud Code quota talk to, under paths of
// the tests' stub until the scope goes.
class AgyTestOrigin final : public TestOriginScope {
  public:
    explicit AgyTestOrigin(std::string_view origin)
        : m_endpoints(signin::agy_google_endpoints_at(std::string(origin))) {}

  private:
    signin::ScopedAgyGoogleEndpoints m_endpoints;
};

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
                        public PageCommands,
                        public SignInQuota,
                        public ProviderLive,
                        public ProviderWorkflow,
                        public ProfileResume,
                        public StartupSteps,
                        public McpTarget,
                        public PromptTarget,
                        public SkillsFolder,
                        public SessionStore,
                        public UsageImporter {
  public:
    void register_page_commands(app::CommandTable& table) const override { register_agy_commands(table); }

    // ---- the tool's own sign-in ----
    // Once the account manager is up, it answers for the account the client is signed in
    // with; until then the client's usage report does.
    std::expected<SubscriptionQuota, std::string> read_sign_in_quota() const override {
        return signin::agy_sign_in_quota();
    }
    // ---- provider facets ----
    AgyModule()
        : ProviderLive(this, kAgyProviderPolicy, kAgyProviderAddress),
          ProviderWorkflow(this, kAgyProviderPolicy, {}, &kAgyProviderService) {}

    // ---- service facets ----
    static const LinkImport& link_rules() {
        static const AgyLinkForm rules({"", "", "", "gemini_native"}, 3);
        return rules;
    }
    static const ToolFacts& tool_facts() { return agy::tool_facts(); }
    std::string_view display_name() const override { return "Antigravity"; }

    // The prompt file is not imported on the first start: the client came after that import.
    bool imported_on_first_start() const override { return false; }

    // ---- MCP servers: the chained write ----
    McpFileGroup mcp_file_group() const override { return McpFileGroup::Chained; }
    Result<void> write_mcp_server(const std::string& id, const Json& spec) const override {
        return agy::sync_agy_mcp_server(id, spec);
    }
    Result<void> remove_mcp_server(const std::string& id) const override {
        return agy::sync_agy_mcp_server(id, std::nullopt);
    }
    bool keeps_switched_off_entries() const override { return true; }
    void clean_up_switched_off_mcp_entry(const std::string& id, const Json& stored_definition) const override {
        auto removed = agy::remove_disabled_agy_mcp_entry(id, stored_definition);
        if (!removed)
            agy_mcp_service_log()->warn("Cleaning disabled Antigravity MCP '{}' failed: {}", id,
                                        removed.error().display());
    }
    Result<std::size_t> import_mcp_servers(database::DatabaseHandle& db) const override {
        return agy::import_agy_mcp_servers(db);
    }
    shared::McpFileLock* mcp_chain_lock() const override { return &agy::agy_mcp_lock(); }
    Result<std::vector<std::filesystem::path>> mcp_files() const override {
        return std::vector<std::filesystem::path>{agy::get_agy_mcp_config_path()};
    }
    Result<shared::McpChainPart> plan_mcp_chain_change(const shared::McpChainChange& change) const override {
        shared::McpChainPart part;
        part.groups.push_back(shared::single_file_group(
            agy::get_agy_mcp_config_path(),
            [change](const std::optional<std::string>& current) -> Result<std::optional<std::string>> {
                return std::optional<std::string>(
                    TRY(agy::plan_agy_mcp_text(current, change.id, change.mode, change.spec)));
            }));
        return part;
    }

    AppType app() const override { return AppType::Agy; }
    // Skills live in the configuration every key profile shares, not in the CLI's own folder.
    Result<std::filesystem::path> skills_dir() const override { return agy::get_agy_shared_config_dir() / "skills"; }
    SkillDirKind skill_dir_kind() const override { return SkillDirKind::Native; }
    bool toggles_skills_as_one_step() const override { return true; }
    std::string_view label() const override { return "Antigravity"; }
    std::string_view log_name() const override { return "Agy"; }
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return agy::import_agy_session_usage(db);
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }
    bool additive() const override { return false; }
    std::vector<std::filesystem::path> live_files() const override { return {agy::get_agy_settings_path()}; }

    // ---- updating, editor saves, lists and folders ----
    Result<std::filesystem::path> config_dir() const override { return agy::get_agy_cli_dir(); }
    Result<FolderStatus> config_status() const override {
        return shared::folder_status_of(agy::get_agy_settings_path(), agy::get_agy_cli_dir());
    }

    Result<std::filesystem::path> prompt_file_path() const override {
        // Antigravity's shared folder, not its CLI folder.
        return config::resolve_home_dir() / ".gemini" / "config" / "AGENTS.md";
    }

    Result<Json> read_live_settings() const override { return agy::read_agy_live_config(); }

    // The client's file never holds a key or endpoint: only a model makes it worth a card.
    Result<std::optional<Json>> read_live_for_import() const override {
        Json settings = TRY(agy::read_agy_live_config());
        if (!agy::agy_settings_has_provider_values(settings)) return std::optional<Json>();
        return std::optional<Json>(std::move(settings));
    }
    // Antigravity signs in with the user's Google account: its own configuration is the
    // official one.
    void describe_imported_default(Provider& provider) const override { provider.category = "official"; }

    // Its cards hold Gemini's settings form and pass Gemini's check.
    Result<void> validate_settings(const Provider& provider) const override {
        return provider_live_of(AppType::Gemini).validate_settings(provider);
    }

    // Its cards are started from a terminal, never written into the client's files.
    Result<void> apply_live(const app::AppState&, const Provider&) const override { return {}; }

    bool counts_as_official_in_editor(const Provider& provider) const override {
        return quvix::clients::is_official_provider(provider);
    }

    // ---- sessions ----
    std::string_view session_provider_id() const override { return "agy"; }
    Result<std::vector<std::filesystem::path>> session_roots() const override {
        return clients::agy::agy_session_roots();
    }
    std::vector<SessionListEntry> scan_sessions(bool& scan_incomplete) const override {
        (void)scan_incomplete; // the scan reports nothing: what cannot be read is left out
        return clients::agy::scan_agy_sessions();
    }
    Result<std::vector<SessionMessage>> load_session_messages(std::string_view loader_path) const override {
        return session_outcome(clients::agy::load_agy_session_messages(std::filesystem::path(loader_path)));
    }
    Result<std::vector<SessionMessage>> load_session_messages_early(std::string_view loader_path,
                                                                    shared::EarlyMessages& early) const override {
        return session_outcome(clients::agy::load_agy_session_messages(std::filesystem::path(loader_path), &early));
    }
    std::optional<std::string_view> session_delete_hint() const override {
        return "Delete this session in Antigravity to keep its binary store and summaries consistent";
    }

    // ---- the test build's start ----
    std::unique_ptr<TestOriginScope> point_sign_in_at_test_origin(std::string_view origin) const override {
        return std::make_unique<AgyTestOrigin>(origin);
    }

    // ---- resuming in a key profile ----
    Result<std::optional<std::pair<Provider, std::string>>>
    find_profile_resume(database::DatabaseHandle& db, std::string_view command) const override {
        return agy::find_agy_provider_for_resume_command(db, command);
    }
    std::expected<shared::TerminalLaunchPlan, std::string>
    profile_launch_plan(const Provider& provider) const override {
        return agy::build_antigravity_launch(provider);
    }
    // ---- start-up steps ----
    // The Google accounts' state; the "agy" subscription quota asks the client's current
    // account through it from now on.
    void register_sign_in_states(app::Application& app, const app::AppState& state,
                                 const std::filesystem::path& data_dir) const override {
        (void)state;
        auto log = core::log::log_target("quvix_lib");
        if (auto agy = signin::create_agy_account_state(data_dir); agy) {
            signin::install_agy_sign_in_quota(*agy);
            app.manage(std::move(*agy));
            log->info("✓ Antigravity account manager initialized");
        } else
            log->debug("○ Antigravity account manager not initialized: {}", agy.error().display());
    }
    void later_repairs(const app::AppState& state) const override {
        const agy::AgyLiveContext context{live_commit_services(state.db), live::quvix_data_dir()};
        if (auto cleaned = agy::cleanup_legacy_agy_launcher(context); !cleaned)
            core::log::log_target("quvix_lib")->warn("清理旧版 agy 启动器失败: {}", cleaned.error().display());
    }
};

} // namespace

const ClientModule& agy_module() {
    static const AgyModule module;
    return module;
}

} // namespace quvix::clients::agy
