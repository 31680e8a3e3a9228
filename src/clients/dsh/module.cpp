#include "clients/dsh/module.h"
#include "clients/dsh/dsh_account_commands.h"
#include "clients/dsh/quvix_endpoint.h"
#include "clients/dsh/quvix_group.h"
#include "clients/dsh/tool_facts.h"

#include "clients/dsh/dsh_account.h"
#include "clients/dsh/dsh_credentials.h"
#include "clients/dsh/dsh_live.h"
#include "clients/dsh/dsh_mcp.h"
#include "clients/dsh/dsh_mcp_import.h"
#include "clients/dsh/dsh_profile_sync.h"
#include "clients/dsh/dsh_profiles.h"
#include "clients/dsh/dsh_providers.h"
#include "clients/dsh/dsh_rows.h"
#include "clients/dsh/dsh_session_record.h"
#include "clients/dsh/dsh_write_plan.h"
#include "clients/dsh/paths.h"
#include "clients/dsh/session_usage.h"
#include "clients/predicates.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/link_provider.h"
#include "clients/shared/live_list.h"
#include "clients/shared/mcp_rows.h"
#include "clients/shared/own_service_steps.h"
#include "clients/shared/provider_rows.h"
#include "clients/shared/reachability.h"
#include "records/quvix_groups/group_rules.h"

namespace quvix::clients::dsh {

namespace {

// The fixed rules of its providers.
constexpr ProviderPolicy kDshProviderPolicy{
    // Profiles created since the last write (a new `headless` patch, say) are filled first, so
    // the list reflects what every profile now holds.
    .fills_profiles_before_listing = true,
    .resync = ResyncStep::OwnServices,
};

// Its profiles and the rows are kept together by its own provider service: the write plan
// writes every profile and saves the row under the files' locks.
constexpr ProviderService kDshProviderService{
    .switch_provider = shared::switch_by_writing_managed_copy<AppType::Dsh, dsh::write_dsh_provider_everywhere>,
    .delete_provider = dsh::remove_dsh_provider_live,
    .remove_from_live = dsh::remove_dsh_provider_from_live,
};
constexpr ProviderSteps kDshProviderSteps{
    .save_new_provider = dsh::add_dsh_provider,
    .save_updated_provider = shared::store_unless_managed<AppType::Dsh, dsh::write_dsh_provider_everywhere>,
};

constexpr ProviderAddress kDshProviderAddress{.base_url_at = "/options/baseURL",
                                              .api_key_at = "/options/apiKey",
                                              .reachability_at = {"/options/baseURL", "/baseURL", "/baseUrl"}};

class DshModule final : public ModuleWithFacets<DshModule>,
                        public dsh::DshQuvixGroup,
                        public ProviderLive,
                        public ProviderWorkflow,
                        public UsageImporter {
  public:
    // ---- provider facets ----
    DshModule()
        : ProviderLive(this, kDshProviderPolicy, kDshProviderAddress,
                       {.holds = holds_key_of<&dsh::read_dsh_live_providers>}),
          ProviderWorkflow(this, kDshProviderPolicy, kDshProviderSteps, &kDshProviderService) {}

    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return dsh::import_dsh_session_usage(db);
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }
    Result<void> apply_live(const app::AppState&, const Provider& provider) const override {
        return dsh::write_dsh_provider_to_live(provider.id, provider.settingsConfig);
    }
    Result<void> remove_live(const app::AppState&, const std::string& id) const override {
        return dsh::switch_dsh_live_provider(id);
    }

    // ---- updating, editor saves, lists and folders ----
    Result<void> fill_profiles(database::DatabaseHandle& db) const override {
        return dsh::fill_dsh_profiles_from_rows(db);
    }

    // ---- rows ----
    static constexpr ModuleRows rows{
        .identity = ClientIdentity{.app = AppType::Dsh,
                                   .label = "DeepSeek Harness",
                                   .log_name = "Dsh",
                                   .display_name = "DeepSeek Harness",
                                   .additive = true,
                                   .holds_client_config_lock = true,
                                   .config_dir = &path_of<&dsh::get_dsh_home_dir>,
                                   .status_file = &path_of<&dsh::get_dsh_active_patch_path>,
                                   .status_shows_file = true},
        .provider_live = LiveRow{.files = dsh::dsh_live_files,
                                 .read = dsh::read_dsh_live_providers,
                                 .validate = validate_id_and_settings<&dsh::validate_dsh_provider_settings>},
        // A server goes into every profile's patch; one taken away is deleted there.
        .mcp = McpRow{.group = McpFileGroup::Chained,
                      .files = &shared::mcp_files_of<&dsh::list_dsh_profile_patch_paths>,
                      .sync = &dsh::sync_dsh_mcp_servers,
                      .import = &dsh::import_mcp_from_dsh,
                      .plan =
                          [](const McpChainChange& change) {
                              return dsh::plan_dsh_mcp_chain_part(change.id, change.mode == shared::McpWriteMode::Enable
                                                                                 ? change.spec
                                                                                 : std::optional<Json>());
                          }},
        // The prompt file is not imported on the first start: the client came after that import.
        .prompt = PromptRow{.imported_on_first_start = false},
        .skills = SkillsRow{.kind = SkillDirKind::Native, .toggles_skills_as_one_step = true},
        .sessions = &dsh::dsh_session_record,
        // A DeepSeek Harness provider reaches all its models with one protocol (Anthropic messages
        // or OpenAI responses), so a group serves it only when one of them reaches every model.
        .quvix_key_target =
            QuvixKeyRow{.takes_group =
                            [](std::string_view platform, const std::vector<std::string>& models) {
                                return records::quvix_groups::dsh_api_format_for_group(platform, models).has_value();
                            }},
        .quvix_endpoint_target = dsh_quvix_endpoint_target,
        // A provider link: a custom provider with one model.
        .link_import =
            LinkRow{.wire_names = {"anthropic-messages", "openai-completions", "openai-responses", ""},
                    .settings =
                        [](const LinkSettingsInput& input) { return shared::custom_kind_link_settings("dsh", input); },
                    .expands_value = expands_template_forms,
                    .id_form = LinkIdForm::SlugAndUuid},
        .tool = &dsh::tool_facts,
        .provider_lists = ProviderLists{.live_entries = dsh::read_dsh_live_providers},
        .page_commands = {register_dsh_account_commands}};
};

} // namespace

const ClientModule& dsh_module() {
    static const DshModule module;
    return module;
}

} // namespace quvix::clients::dsh
