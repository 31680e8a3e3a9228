/*
 * Describes the GitHub Copilot CLI to the rest of the application as one client module, mostly
 * through constant tables of function pointers and flags. The provider tables are handed to the
 * base classes in the constructor, while the static `rows` table carries identity, live files,
 * MCP, prompt, skills, sessions, startup and page commands. Little work is done here: calls go on
 * to functions of the copilot namespace, such as the provider service and the session usage
 * import. The one instance is reached through copilot_module().
 */
#include "clients/copilot/module.h"
#include "clients/copilot/provider_service.h"
#include "clients/copilot/quvix_endpoint.h"
#include "clients/copilot/startup.h"
#include "clients/copilot/tool_facts.h"

#include "app/application.h"
#include "clients/copilot/copilot_cli_commands.h"
#include "clients/copilot/copilot_files.h"
#include "clients/copilot/copilot_live.h"
#include "clients/copilot/copilot_mcp.h"
#include "clients/copilot/copilot_provider.h"
#include "clients/copilot/copilot_signin_commands.h"
#include "clients/copilot/link_config.h"
#include "clients/copilot/paths.h"
#include "clients/copilot/session_usage.h"
#include "clients/copilot/sessions.h"
#include "clients/copilot/signin/copilot_auth.h"
#include "clients/copilot/signin/copilot_hooks.h"
#include "clients/predicates.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/mcp_rows.h"
#include "clients/shared/module_support.h"
#include "clients/shared/reachability.h"
#include "clients/shared/signin/sign_in_state.h"

namespace quvix::clients::copilot {

namespace {

// The fixed rules of its providers.
constexpr ProviderPolicy kCopilotProviderPolicy{
    .reads_current_from_own_files = true,
    // The CLI holds one model at a time: its settings are imported like a single-provider
    // client's.
    .imports_live_as_default = true,
    // The CLI's current provider is the one its own settings name, never a stored mark.
    .marks_imported_default_current = false,
    .undoes_unrecorded_live_write = false,
    .resync = ResyncStep::OwnServices};

// ProviderWorkflow receives the address of this table, not a copy made at the call, so it has to
// stay at namespace scope with static lifetime. Its three functions change the CLI's files
// themselves, which is why apply_live below has nothing left to write.
constexpr ProviderService kCopilotProviderService{.switch_provider = switch_copilot_provider,
                                                  .delete_provider = delete_copilot_provider_and_entry,
                                                  .remove_from_live = remove_copilot_card_from_live};
// Saving has its own steps because a card may have to reach both the database and the CLI's files.
// The update step ends in save_copilot_provider_and_write_client, which handles the two together.
constexpr ProviderSteps kCopilotProviderSteps{.save_new_provider = add_new_copilot_provider,
                                              .save_updated_provider = save_updated_copilot_provider};

// Lets shared code ask for a card's endpoint and key, or for the address to probe, without knowing
// how Copilot settings are laid out.
constexpr ProviderAddress kCopilotProviderAddress{.endpoint_and_key = copilot_endpoint_and_key,
                                                  .reachability_target = copilot_reachability_target};

// Membership is answered from the CLI's side through copilot_provider_exists, not from the
// liveConfigManaged flag in the stored row, which is brought up to date only when the list is
// refreshed or a card is applied.
constexpr LiveEntries kCopilotLiveEntries{.holds = copilot_live_holds};

// Joins the shared facets with Copilot's own answers. ProviderLive and ProviderWorkflow are both
// given kCopilotProviderPolicy, so a changed policy flag reaches both; keep it one constant. The
// overrides are const and the class has no data members of its own, so state belongs in the
// database or the CLI's files.
class CopilotModule final : public ModuleWithFacets<CopilotModule>,
                            public ProviderLive,
                            public ProviderWorkflow,
                            public UsageImporter {
  public:
    // ---- provider facets ----
    CopilotModule()
        : ProviderLive(this, kCopilotProviderPolicy, kCopilotProviderAddress, kCopilotLiveEntries),
          ProviderWorkflow(this, kCopilotProviderPolicy, kCopilotProviderSteps, &kCopilotProviderService) {}

    // The overload without a folder is used here, which reads the CLI's default session state
    // folder. The result carries counts as well as per-file errors, so a successful return can
    // still report logs that failed.
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return copilot::import_copilot_session_usage(db);
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }
    // Another of its steps writes its live entries: applying writes nothing.
    Result<void> apply_live(const app::AppState&, const Provider&) const override { return {}; }

    // ---- updating, editor saves, lists and folders ----
    // Official cards (and cards without a provider block) are never written into the CLI's
    // files.
    bool writes_new_provider_live(const Provider& provider) const override {
        // The same predicate guards applying and removing in the provider service and sits in the
        // official_cards row below. Changing the rule in one place alone would let a card be saved
        // as live and then be refused on switching.
        return !quvix::clients::is_official_or_without_provider_block(provider);
    }

    // ---- rows ----
    static constexpr ModuleRows rows{
        .identity = ClientIdentity{.app = AppType::Copilot,
                                   .label = "GitHub Copilot CLI",
                                   .log_name = "Copilot",
                                   .display_name = "GitHub Copilot CLI",
                                   .additive = true,
                                   .holds_client_config_lock = true,
                                   .config_dir = &path_of<&get_copilot_home_dir>,
                                   .status_file = &path_of<&get_copilot_home_dir>},
        // Written by its own switch, which checks the card first.
        .provider_live = LiveRow{.files = copilot_live_file_paths,
                                 .read = read_copilot_live_config,
                                 .validate = validate_copilot_provider,
                                 .read_for_import = read_copilot_live_for_import},
        // The CLI's saved options of a server outlive its entry.
        .mcp = McpRow{.group = McpFileGroup::Chained,
                      .keeps_switched_off_entries = true,
                      .keeps_side_files_per_server = true,
                      .files = &copilot_mcp_files,
                      .sync = &sync_copilot_mcp_server,
                      .import = &import_copilot_mcp_servers,
                      .lock = &copilot_mcp_lock,
                      .plan = &plan_copilot_mcp_chain_change},
        // The prompt file is not imported on the first start: the client came after that import.
        .prompt = PromptRow{.file_name = "copilot-instructions.md", .imported_on_first_start = false},
        .skills = SkillsRow{.kind = SkillDirKind::Native, .toggles_skills_as_one_step = true},
        .sessions = []() -> SessionRecord {
            // The record names no delete callback, only a hint telling the user to delete the
            // session in the CLI itself. The lambda captures nothing, so it fits a constexpr table
            // and builds the record when called.
            return {.provider_id = "copilot",
                    .roots = copilot_session_roots,
                    .scan = scan_copilot_sessions,
                    .scan_shared = scan_copilot_sessions_shared,
                    .load = load_copilot_session_messages,
                    .delete_hint =
                        "Delete this session in GitHub Copilot CLI to keep its session store and history consistent"};
        },
        .quvix_endpoint_target = copilot_quvix_endpoint_target,
        .own_link_import = &copilot_link_import,
        .tool = &copilot::tool_facts,
        .official_cards =
            OfficialCards{.describe_imported_default = describe_imported_copilot_default,
                          .counts_as_official_in_editor = quvix::clients::is_official_or_without_provider_block},
        .provider_lists = ProviderLists{.current_for_page = copilot_current_for_page,
                                        .list = refresh_copilot_providers,
                                        .add_to_live = apply_copilot_provider_to_live},
        .startup_steps = StartupSteps{.sign_in_states = register_copilot_sign_in_state,
                                      .sign_in_flush = flush_copilot_sign_in_state},
        .page_commands = {register_copilot_cli_commands, register_copilot_commands}};
};

} // namespace

// Callers get a reference to a shared object that they must not delete; it stays valid until the
// program's static objects are destroyed.
const ClientModule& copilot_module() {
    // Built on the first call, and C++ guarantees that concurrent first calls construct it once.
    // The tables it points to are constexpr, so it doesn't depend on the initialization order of
    // other source files.
    static const CopilotModule module;
    return module;
}

} // namespace quvix::clients::copilot
