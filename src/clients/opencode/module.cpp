#include "clients/opencode/module.h"
#include "clients/opencode/live_provider.h"
#include "clients/opencode/omo_cards.h"
#include "clients/opencode/omo_commands.h"
#include "clients/opencode/opencode_live_commands.h"
#include "clients/opencode/opencode_model_commands.h"
#include "clients/opencode/quvix_endpoint.h"
#include "clients/opencode/quvix_group.h"
#include "clients/opencode/startup.h"
#include "clients/opencode/tool_facts.h"

#include "clients/opencode/mcp.h"
#include "clients/opencode/opencode_import.h"
#include "clients/opencode/paths.h"
#include "clients/opencode/reachability.h"
#include "clients/opencode/session_usage.h"
#include "clients/opencode/sessions.h"
#include "clients/opencode/sessions_db.h"
#include "clients/opencode/sessions_storage.h"
#include "clients/predicates.h"
#include "clients/shared/common_config/extract.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/link_provider.h"
#include "clients/shared/mcp_json_file.h"
#include "clients/shared/mcp_rows.h"
#include "clients/shared/module_support.h"
#include "clients/shared/reachability.h"

namespace quvix::clients::opencode {

namespace {

// The fixed rules of its providers.
constexpr ProviderPolicy kOpencodeProviderPolicy{.resync = ResyncStep::EveryManagedProvider,
                                                 .deletion = DeleteRule::LiveEntryFirst};

// Its Oh My OpenCode cards keep files of their own, which their own steps write: the provider
// services run every other card.
constexpr ProviderService kOpencodeProviderService{
    .category = OwnCategoryCards{.holds = is_omo_card,
                                 .switch_card = switch_omo_card,
                                 .update = update_omo_card,
                                 .check_key_change = check_omo_card_key_change,
                                 .delete_card = delete_omo_card,
                                 .remove_from_live = remove_omo_card_from_live},
};

constexpr ProviderAddress kOpencodeProviderAddress{.endpoint_and_key = options_endpoint,
                                                   .reachability_target = opencode_request_base_url};

constexpr LiveEntries kOpencodeLiveEntries{.holds = opencode_live_holds,
                                           .holds_as_written = opencode_live_entry_written_from};

class OpencodeModule final : public ModuleWithFacets<OpencodeModule>,
                             public OpencodeQuvixGroup,
                             public ProviderLive,
                             public ProviderWorkflow,
                             public UsageImporter {
  public:
    // ---- provider facets ----
    OpencodeModule()
        : ProviderLive(this, kOpencodeProviderPolicy, kOpencodeProviderAddress, kOpencodeLiveEntries),
          ProviderWorkflow(this, kOpencodeProviderPolicy, {}, &kOpencodeProviderService) {}

    // ---- service facets ----
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return opencode::import_opencode_session_usage(db);
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }
    Result<void> apply_live(const app::AppState& state, const Provider& provider) const override {
        return apply_opencode_provider_to_live(state, provider);
    }
    Result<void> remove_live(const app::AppState&, const std::string& id) const override {
        return remove_opencode_live_provider(id);
    }
    // Deleting the current OMO card deletes its flavour's files, which may hold agents the user
    // wrote before the card existed: they are copied aside first, as the provider block is.
    std::vector<std::filesystem::path> removal_backup_files() const override { return opencode_removal_backup_files(); }

    // The OMO flavours keep their snippets under "omo" and "omo-slim".
    Result<void> common_config_stored(database::DatabaseHandle& db, std::string_view snippet_key) const override {
        return rewrite_omo_file_for_snippet(db, snippet_key);
    }

    // ---- rows ----
    static constexpr ModuleRows rows{
        .identity = ClientIdentity{.app = AppType::Opencode,
                                   .label = "OpenCode",
                                   .log_name = "OpenCode",
                                   .additive = true,
                                   .config_dir = &path_of<&get_opencode_config_dir>,
                                   .config_status = &opencode_config_status},
        .provider_live = LiveRow{.files = opencode_live_file_paths,
                                 .read = read_opencode_live_settings,
                                 .validate = validate_opencode_provider,
                                 .extract_common = shared::common_config::extract_opencode_common_config},
        .mcp = shared::direct_mcp_row<&get_opencode_config_path, &upsert_opencode_mcp_server,
                                      &remove_opencode_mcp_server, &import_opencode_mcp_servers>(
            McpRow{.as_written = &shared::url_mcp_server_read_back_as_sse}),
        .prompt = PromptRow{},
        .skills = SkillsRow{},
        // A file session's messages are read with their part folders: a changed part is a changed session.
        .sessions = []() -> SessionRecord {
            return {.provider_id = "opencode",
                    .roots = [] { return std::vector<std::filesystem::path>{opencode_storage_dir()}; },
                    .scan = scan_opencode_sessions,
                    .load = load_opencode_session_messages_from_files,
                    .file_reads_whole_after_early = true,
                    .database = {.prefix = "sqlite:",
                                 .parse =
                                     [](std::string_view source) {
                                         return parse_opencode_sqlite_source(source).transform([](auto parsed) {
                                             return std::pair(std::move(parsed.db_path), std::move(parsed.session_id));
                                         });
                                     },
                                 .own_database = get_opencode_db_path,
                                 .load = load_opencode_session_messages_from_db,
                                 .remove = delete_opencode_session_from_db,
                                 .revision_tables = {"message", "part", "session_message", "session_v2"},
                                 .cells = {{"part", "message", "session_message"}, {"data", "content"}}},
                    .fingerprint_parts =
                        [](const std::filesystem::path& session_path) {
                            std::vector<SessionFingerprintPart> parts;
                            for (std::filesystem::path& dir : opencode_message_part_dirs(session_path))
                                parts.push_back(SessionFingerprintPart{std::move(dir), true});
                            return parts;
                        },
                    .delete_file = delete_in_root<delete_opencode_session_files>};
        },
        .quvix_endpoint_target = opencode_quvix_endpoint_target,
        .link_import = LinkRow{.wire_names = {"@ai-sdk/anthropic", "@ai-sdk/openai-compatible", "@ai-sdk/openai",
                                              "@ai-sdk/google"},
                               .settings = opencode_link_settings,
                               .expands_value = expands_template_forms,
                               .id_form = LinkIdForm::SlugAndUuid},
        .tool = &opencode::tool_facts,
        .startup_steps =
            StartupSteps{.own_providers = OwnProvidersImport{"OpenCode", "live", import_opencode_live_providers},
                         .category_files = import_omo_files_at_start},
        .page_commands = {register_omo_commands, register_opencode_model_commands, register_opencode_live_commands}};
};

} // namespace

const ClientModule& opencode_module() {
    static const OpencodeModule module;
    return module;
}

} // namespace quvix::clients::opencode
