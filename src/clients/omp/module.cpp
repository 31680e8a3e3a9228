/*
 * Describes the Oh My Pi client to the rest of the program as one `OmpModule` object, reached
 * through `omp_module()`. Provider edits go through `kOmpProviderService`, whose functions keep
 * the client's models file and the stored rows together. The generic live facets stay in place but
 * forward to functions in this namespace, so both routes end in the same client code. The `rows`
 * table states the rest as data: paths, MCP handling, sessions, link import, lists, startup steps
 * and page commands. Nothing here holds mutable state; the callbacks receive the application state
 * or the database as arguments.
 */
#include "clients/omp/module.h"
#include "clients/omp/omp_commands.h"
#include "clients/omp/tool_facts.h"

#include "clients/omp/omp_entries.h"
#include "clients/omp/omp_files.h"
#include "clients/omp/omp_link.h"
#include "clients/omp/omp_live.h"
#include "clients/omp/omp_mcp.h"
#include "clients/omp/omp_models.h"
#include "clients/omp/omp_providers.h"
#include "clients/omp/paths.h"
#include "clients/omp/session_files.h"
#include "clients/predicates.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/mcp_rows.h"
#include "clients/shared/pi_family_providers.h"
#include "clients/shared/pi_session_usage.h"

namespace quvix::clients::omp {

namespace {

// Oh My Pi keeps its models file and its rows together in a provider service of its own.
constexpr ProviderService kOmpProviderService{
    .switch_provider = omp::switch_omp_provider,
    .add_provider = add_to_live_unless_told<omp::add_omp_provider>,
    .update_provider = omp::update_omp_provider,
    .delete_provider = omp::delete_omp_provider,
    .remove_from_live = omp::remove_omp_provider_from_live,
};

// Tells the shared provider code how to get the endpoint and key out of an entry of this client,
// and what to probe for reachability. The module's `ProviderLive` base receives it.
constexpr ProviderAddress kOmpProviderAddress{.endpoint_and_key = omp::omp_endpoint_and_key,
                                              .reachability_target = omp::omp_reachability_target};

// Bases are built in the order listed here, so `ModuleWithFacets` is complete before the provider
// bases receive `this`. Both provider bases get the same `kPiFamilyProviderPolicy`; give them
// different policies and live handling and workflow would follow different rules. Only
// `ProviderWorkflow` gets the address of the service table, which has static storage and so
// outlives the module.
class OmpModule final : public ModuleWithFacets<OmpModule>,
                        public ProviderLive,
                        public ProviderWorkflow,
                        public UsageImporter {
  public:
    // ---- provider facets ----
    OmpModule()
        : ProviderLive(this, shared::pi_family::kPiFamilyProviderPolicy, kOmpProviderAddress,
                       {.holds = omp::omp_live_holds}),
          ProviderWorkflow(this, shared::pi_family::kPiFamilyProviderPolicy, {}, &kOmpProviderService) {}

    // The generic "write this provider live" call ends in `refuse_omp_live_apply`, not in a file
    // write of its own. Switching goes through `switch_provider` of the service table.
    Result<void> apply_live(const app::AppState& state, const Provider& provider) const override {
        return omp::refuse_omp_live_apply(state, provider);
    }
    // Calls the same function as `remove_from_live` in the service table, so a removal has the
    // same effect whichever route asks for it.
    Result<void> remove_live(const app::AppState& state, const std::string& id) const override {
        return omp::remove_omp_provider_from_live(state, id);
    }

    // ---- updating, editor saves, lists and folders ----
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        // The importer is shared by the Pi family; only the configuration passed here is
        // particular to this client.
        return shared::pi_family::import_pi_session_usage(db, omp::omp_session_usage_config());
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }

    // ---- rows ----
    static constexpr ModuleRows rows{
        .identity = ClientIdentity{.app = AppType::Omp,
                                   .label = "omp",
                                   .log_name = "Omp",
                                   .display_name = "Oh My Pi",
                                   .additive = true,
                                   .config_dir = &omp::get_omp_agent_dir,
                                   .status_file = &omp::get_omp_models_path},
        // Oh My Pi's providers are read and written by its own provider service.
        .provider_live = LiveRow{.files = omp::omp_live_files,
                                 .read = omp::refuse_omp_live_read,
                                 .validate = omp::validate_omp_provider},
        // A server switched off by the chained write keeps its entry (`enabled` false, listed in
        // `disabledServers`), and only the entry the program wrote is touched.
        .mcp = McpRow{.group = McpFileGroup::Chained,
                      .keeps_switched_off_entries = true,
                      .checks_own_entries = true,
                      .files = &shared::mcp_files_of<&omp::get_omp_mcp_json_path>,
                      .write = &omp::enable_omp_mcp_server,
                      .remove = &omp::remove_omp_mcp_server,
                      .import = &omp::import_mcp_from_omp,
                      .lock = &omp::omp_mcp_lock,
                      .plan = &omp::plan_omp_mcp_chain_change,
                      .keeps_switched_off = &omp::omp_keeps_mcp_server_switched_off,
                      .clean_up = &omp::remove_disabled_omp_mcp_entry,
                      .clean_up_warning = "Cleaning disabled Oh My Pi MCP '{}' failed: {}"},
        // The prompt file is not imported on the first start: the client came after that import.
        .prompt = PromptRow{.imported_on_first_start = false},
        .skills = SkillsRow{.kind = SkillDirKind::NativeByPresence},
        .sessions = &omp::omp_session_record,
        .link_import = LinkRow{.wire_names = {"anthropic-messages", "openai-completions", "openai-responses",
                                              "google-generative-ai"},
                               .settings = shared::entry_link_settings_of<omp::kOmpLinkForm>,
                               .expands_value = omp::omp_expands_link_value,
                               .id_form = LinkIdForm::SlugAndUuid},
        .tool = &omp::tool_facts,
        .provider_lists =
            ProviderLists{.list = [](const app::AppState& state,
                                     database::DatabaseHandle&) { return omp::list_omp_providers_synced(state); }},
        .startup_steps =
            StartupSteps{.own_providers = OwnProvidersImport{"Oh My Pi", "native", sync_omp_providers_from_live}},
        .page_commands = {register_omp_commands}};
};

} // namespace

const ClientModule& omp_module() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference. The language makes this first construction safe when several threads call at
    // once.
    static const OmpModule module;
    return module;
}

} // namespace quvix::clients::omp
