/*
 * Registers mcode with the client framework by binding its functions to the framework's provider,
 * workflow, usage and row interfaces. The class holds no state of its own: overrides forward to
 * free functions of this client, and the constexpr `rows` table describes the rest, such as
 * identity, MCP, prompt, skills, sessions and link import. Provider policy is shared by two base
 * classes, so live handling and workflow follow the same resync and deletion rules. Callers reach
 * the module through one accessor that returns a single static instance.
 */
#include "clients/mcode/module.h"
#include "clients/mcode/quvix_endpoint.h"
#include "clients/mcode/tool_facts.h"

#include "clients/mcode/mcode_config.h"
#include "clients/mcode/mcode_live.h"
#include "clients/mcode/mcode_mcp.h"
#include "clients/mcode/paths.h"
#include "clients/mcode/session_usage.h"
#include "clients/predicates.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/link_provider.h"
#include "clients/shared/live_list.h"
#include "clients/shared/mcp_rows.h"
#include "clients/shared/provider_rows.h"
#include "clients/shared/reachability.h"
#include "database/dao/providers.h"

namespace quvix::clients::mcode {

namespace {

// The save functions for new and for updated providers are kept apart, and the workflow base
// receives both as one value.
constexpr ProviderSteps kMcodeProviderSteps{.save_new_provider = mcode::save_new_mcode_provider,
                                            .save_updated_provider = mcode::save_updated_mcode_provider};

// The fixed rules of its providers.
constexpr ProviderPolicy kMcodeProviderPolicy{
    .resync = ResyncStep::OwnServices,
    .deletion = DeleteRule::LiveEntryFirst,
};

// The reachability pointers cover a base URL nested under `options` as well as two top-level
// spellings that differ in the case of `URL`.
constexpr ProviderAddress kMcodeProviderAddress{.endpoint_and_key = options_endpoint,
                                                .reachability_at = {"/options/baseURL", "/baseURL", "/baseUrl"}};

// Both provider bases receive `this` and the same policy constant; a change to that constant
// therefore reaches live entries and workflow together. The `holds` hook passed to the live base
// answers whether a provider exists through mcode's own lookup.
class McodeModule final : public ModuleWithFacets<McodeModule>,
                          public ProviderLive,
                          public ProviderWorkflow,
                          public UsageImporter {
  public:
    // ---- provider facets ----
    McodeModule()
        : ProviderLive(this, kMcodeProviderPolicy, kMcodeProviderAddress, {.holds = mcode::mcode_provider_exists}),
          ProviderWorkflow(this, kMcodeProviderPolicy, kMcodeProviderSteps) {}

    // Uses the overload without a path, so the usage database is found from the current data
    // directory at the time of the call.
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return mcode::import_mcode_session_usage(db);
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }
    // Writes by provider id with upsert, so applying the same provider again targets the same
    // entry. The app state is not needed and stays unnamed.
    Result<void> apply_live(const app::AppState&, const Provider& provider) const override {
        return mcode::upsert_mcode_provider(provider.id, provider.settingsConfig);
    }
    Result<void> remove_live(const app::AppState&, const std::string& id) const override {
        return mcode::remove_mcode_provider(id);
    }

    // ---- updating, editor saves, lists and folders ----
    // A new entry never replaces one already in mcode's file under the same id.
    Result<void> add_live(const app::AppState&, const Provider& provider, bool replaces_stored) const override {
        // With `replaces_stored` true the entry may overwrite its earlier self through upsert.
        // Otherwise the add path is taken, which is what keeps an unrelated entry under the same
        // id intact.
        return replaces_stored ? mcode::upsert_mcode_provider(provider.id, provider.settingsConfig)
                               : mcode::add_mcode_provider(provider.id, provider.settingsConfig);
    }

    // ---- rows ----
    static constexpr ModuleRows rows{
        .identity = ClientIdentity{.app = AppType::Mcode,
                                   .label = "mcode",
                                   .log_name = "Mcode",
                                   .display_name = "MCode",
                                   .additive = true,
                                   .holds_client_config_lock = true,
                                   .config_dir = []() -> Result<std::filesystem::path> {
                                       // The directory is derived from the YAML file's path, so a
                                       // data directory set in the environment moves both
                                       // together.
                                       return mcode::get_mcode_config_yaml_path().parent_path();
                                   },
                                   .status_file = &path_of<&mcode::get_mcode_config_yaml_path>},
        .provider_live =
            LiveRow{.files = [] { return std::vector<std::filesystem::path>{mcode::get_mcode_config_yaml_path()}; },
                    .read = mcode::read_mcode_live_config,
                    .validate = validate_id_and_settings<&mcode::validate_mcode_provider_settings>},
        // mcode has no switched-off entries: a server taken away is deleted.
        .mcp = shared::chained_text_mcp_row<&mcode::get_mcode_mcp_config_path, &mcode::mcode_mcp_lock,
                                            &mcode::sync_mcode_mcp_server, &mcode::import_mcode_mcp_servers,
                                            &mcode::plan_mcode_mcp_text>(),
        // MCode reads its global instructions whole and refuses more than 32 KiB; the file and the
        // rows change together so a refused row never leaves a prompt in the file.
        .prompt = PromptRow{.dir = &path_of<&mcode::get_mcode_data_dir>,
                            .mode = PromptFileMode::Transactional,
                            .max_content_bytes = 32 * 1024,
                            .too_long_message = "MCode global instructions must not exceed 32 KiB"},
        .skills = SkillsRow{.kind = SkillDirKind::Native},
        .sessions = &mcode::mcode_session_record,
        .quvix_endpoint_target = mcode_quvix_endpoint_target,
        // A provider link: a custom provider with one model.
        .link_import = LinkRow{.wire_names = {"anthropic-messages", "openai-completions", "openai-responses", ""},
                               .settings =
                                   [](const LinkSettingsInput& input) {
                                       // The shared builder gets the client name and the link's
                                       // input; no mcode-specific change is made to its result.
                                       return shared::custom_kind_link_settings("mcode", input);
                                   },
                               .expands_value = expands_template_forms,
                               .id_form = LinkIdForm::SlugAndUuid},
        .tool = &mcode::tool_facts,
        .provider_lists = ProviderLists{.live_entries = mcode::read_mcode_live_config}};
};

} // namespace

// The function-local static is built on the first call, and C++ makes that initialization
// thread-safe. The returned reference stays valid until static destruction, so callers must not
// free it.
const ClientModule& mcode_module() {
    static const McodeModule module;
    return module;
}

} // namespace quvix::clients::mcode
