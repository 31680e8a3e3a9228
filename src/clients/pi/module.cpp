#include "clients/pi/module.h"
#include "clients/pi/pi_client_commands.h"
#include "clients/pi/pi_prompt_file_commands.h"
#include "clients/pi/prompt_template_commands.h"
#include "clients/pi/quvix_endpoint.h"
#include "clients/pi/tool_facts.h"

#include "clients/pi/paths.h"
#include "clients/pi/pi_link.h"
#include "clients/pi/pi_live.h"
#include "clients/pi/pi_mcp.h"
#include "clients/pi/pi_models.h"
#include "clients/pi/pi_prompt_files.h"
#include "clients/pi/pi_providers.h"
#include "clients/pi/session_files.h"
#include "clients/predicates.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/mcp_rows.h"
#include "clients/shared/pi_family_providers.h"
#include "clients/shared/pi_session_usage.h"

namespace quvix::clients::pi {

namespace {

// Pi keeps its models file and its rows together in a provider service of its own.
constexpr ProviderService kPiProviderService{
    .switch_provider = pi::switch_pi_provider,
    .add_provider = add_to_live_unless_told<pi::add_pi_provider>,
    .update_provider = pi::update_pi_provider,
    .delete_provider = pi::delete_pi_provider,
    .remove_from_live = pi::remove_pi_provider_from_live,
};

constexpr ProviderAddress kPiProviderAddress{.endpoint_and_key = pi::pi_endpoint_and_key,
                                             .reachability_target = pi::pi_reachability_target};

class PiModule final : public ModuleWithFacets<PiModule>,
                       public ProviderLive,
                       public ProviderWorkflow,
                       public UsageImporter {
  public:
    // ---- provider facets ----
    PiModule()
        : ProviderLive(this, shared::pi_family::kPiFamilyProviderPolicy, kPiProviderAddress,
                       {.holds = pi::pi_live_entries_hold}),
          ProviderWorkflow(this, shared::pi_family::kPiFamilyProviderPolicy, {}, &kPiProviderService) {}

    Result<void> apply_live(const app::AppState& state, const Provider& provider) const override {
        return pi::refuse_pi_live_apply(state, provider);
    }
    Result<void> remove_live(const app::AppState& state, const std::string& id) const override {
        return pi::remove_pi_provider_from_live(state, id);
    }

    // ---- updating, editor saves, lists and folders ----
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return shared::pi_family::import_pi_session_usage(db, pi::pi_session_usage_config());
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }

    // ---- rows ----
    static constexpr ModuleRows rows{
        .identity = ClientIdentity{.app = AppType::Pi,
                                   .label = "pi",
                                   .log_name = "Pi",
                                   .additive = true,
                                   .config_dir = &pi::resolve_pi_agent_dir,
                                   .status_file = &pi::pi_models_json_path},
        // Pi's providers are read and written by its own provider service.
        .provider_live =
            LiveRow{.files = pi::pi_live_files, .read = pi::refuse_pi_live_read, .validate = pi::validate_pi_provider},
        // Pi refuses a name that only differs from another server it has by "-" against "_".
        .mcp = McpRow{.group = McpFileGroup::Chained,
                      .keeps_switched_off_entries = true,
                      .compares_with_stored_servers = true,
                      .files = &pi::pi_mcp_files,
                      .sync = &pi::sync_pi_mcp_server,
                      .import = &pi::import_mcp_from_pi,
                      .lock = &pi::pi_mcp_lock,
                      .plan = &pi::plan_pi_mcp_chain_change,
                      .clean_up = &pi::remove_disabled_pi_mcp_entry,
                      .clean_up_warning = "清理 Pi 中已禁用的 MCP 条目 '{}' 失败: {}"},
        // `AGENTS.md` is shared with Pi and the user's editor: it decides which prompt is enabled and
        // is changed only under the revision check.
        .prompt = PromptRow{.mode = PromptFileMode::Revisioned, .lock = &pi::lock_pi_agents_md_file},
        .skills = SkillsRow{.kind = SkillDirKind::NativeByPresence, .may_hold_skill_store = true},
        .sessions = &pi::pi_session_record,
        .quvix_endpoint_target = pi_quvix_endpoint_target,
        .link_import = LinkRow{.wire_names = {"anthropic-messages", "openai-completions", "openai-responses",
                                              "google-generative-ai"},
                               .settings = shared::entry_link_settings_of<pi::kPiLinkForm>,
                               .expands_value = pi::pi_expands_link_value},
        .tool = &pi::tool_facts,
        .provider_lists =
            ProviderLists{.list = [](const app::AppState& state,
                                     database::DatabaseHandle&) { return pi::list_pi_providers_synced(state); }},
        .startup_steps = StartupSteps{.own_providers = OwnProvidersImport{"Pi", "native", sync_pi_providers_from_live}},
        .page_commands = {register_pi_client_commands, register_pi_prompt_file_commands,
                          register_pi_prompt_template_commands}};
};

} // namespace

const ClientModule& pi_module() {
    static const PiModule module;
    return module;
}

} // namespace quvix::clients::pi
