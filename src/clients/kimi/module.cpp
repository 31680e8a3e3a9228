#include "clients/kimi/module.h"
#include "clients/kimi/kimi_lock.h"
#include "clients/kimi/kimi_oauth_commands.h"
#include "clients/kimi/provider_service.h"
#include "clients/kimi/signin/kimi_oauth.h"
#include "clients/kimi/startup.h"
#include "clients/kimi/tool_facts.h"

#include "clients/kimi/kimi_mcp.h"
#include "clients/shared/mcp_rows.h"

#include "clients/kimi/official_accounts.h"
#include "clients/kimi/paths.h"
#include "clients/kimi/provider_settings.h"
#include "clients/kimi/session_usage.h"
#include "clients/kimi/sessions.h"
#include "clients/kimi/sessions_wire.h"
#include "clients/predicates.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/reachability.h"

namespace quvix::clients::kimi {

namespace {

// The fixed rules of its providers.
constexpr ProviderPolicy kKimiProviderPolicy{.reads_current_from_own_files = true, .resync = ResyncStep::OwnServices};

constexpr ProviderService kKimiProviderService{.switch_provider = switch_kimi_provider,
                                               .check_new_provider = check_new_kimi_card,
                                               .check_changed_provider = guard_kimi_account_card,
                                               .delete_provider = delete_kimi_provider,
                                               .remove_from_live = remove_kimi_provider_from_live};
constexpr ProviderSteps kKimiProviderSteps{.save_new_provider = save_new_kimi_provider,
                                           .save_updated_provider = save_updated_kimi_provider};

constexpr ProviderAddress kKimiProviderAddress{.base_url_at = "/provider/base_url",
                                               .api_key_at = "/provider/api_key",
                                               .reachability_at = {"/options/baseURL", "/baseURL", "/baseUrl"}};

constexpr LiveEntries kKimiLiveEntries{
    .holds = [](const std::string& id) -> Result<bool> { return kimi_provider_exists(id); }};

class KimiModule final : public ModuleWithFacets<KimiModule>,
                         public ProviderLive,
                         public ProviderWorkflow,
                         public UsageImporter {
  public:
    // ---- provider facets ----
    KimiModule()
        : ProviderLive(this, kKimiProviderPolicy, kKimiProviderAddress, kKimiLiveEntries),
          ProviderWorkflow(this, kKimiProviderPolicy, kKimiProviderSteps, &kKimiProviderService) {}

    Result<void> apply_live(const app::AppState& state, const Provider& provider) const override {
        return apply_kimi_provider_to_live(state, provider);
    }
    Result<void> remove_live(const app::AppState& state, const std::string& id) const override {
        return remove_kimi_live_entry(state, id);
    }

    // ---- updating, editor saves, lists and folders ----
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return kimi::import_kimi_session_usage(db);
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }

    // ---- rows ----
    static constexpr ModuleRows rows{
        .identity = ClientIdentity{.app = AppType::Kimi,
                                   .label = "Kimi Code",
                                   .log_name = "Kimi",
                                   .display_name = "Kimi Code",
                                   .additive = true,
                                   .holds_client_config_lock = true,
                                   .config_dir = &path_of<&get_kimi_code_home_dir>,
                                   .status_file = &path_of<&get_kimi_config_toml_path>,
                                   .status_shows_file = true},
        .provider_live = LiveRow{.files = kimi_live_file_paths,
                                 .read = read_kimi_live_config,
                                 .validate = validate_id_and_settings<&validate_kimi_provider_settings>},
        // Kimi Code has no switched-off entries: a server taken away is deleted.
        .mcp = shared::chained_text_mcp_row<&get_kimi_mcp_config_path, &kimi_mcp_lock, &sync_kimi_mcp_server,
                                            &import_kimi_mcp_servers, &plan_kimi_mcp_text>(),
        // The prompt file is not imported on the first start: the client came after that import.
        .prompt = PromptRow{.imported_on_first_start = false},
        .skills = SkillsRow{.kind = SkillDirKind::Native, .toggles_skills_as_one_step = true},
        .sessions = []() -> SessionRecord {
            return {.provider_id = "kimi",
                    .roots = get_kimi_sessions_dir,
                    .scan = scan_reporting_nothing<scan_kimi_sessions>,
                    .load = load_kimi_session_messages,
                    .delete_file = delete_in_root<delete_kimi_session>};
        },
        .link_import = LinkRow{.wire_names = {"anthropic", "openai", "openai_responses", "google-genai"},
                               .settings = kimi_link_settings,
                               .finish_settings = kimi_finish_link_settings,
                               .expands_value = expands_template_forms,
                               .id_form = LinkIdForm::SlugAndUuid},
        .tool = &kimi::tool_facts,
        // An official card is named after the account's nickname in the Kimi account store,
        // else from its id.
        .provider_lists = ProviderLists{.current_for_page = kimi_current_for_page,
                                        .live_entries = read_kimi_live_config,
                                        .normalize =
                                            [](Provider& provider) {
                                                std::optional<std::string> nickname;
                                                if (is_kimi_oauth_provider_config(provider.settingsConfig)) {
                                                    auto names = load_kimi_provider_nicknames();
                                                    if (auto it = names.find(provider.id); it != names.end())
                                                        nickname = std::move(it->second);
                                                }
                                                normalize_kimi_official_provider_record(provider, nickname);
                                            },
                                        .add_to_live = add_stored_kimi_provider_to_live},
        .startup_steps = StartupSteps{.sign_in_states = register_kimi_sign_in_state},
        .page_commands = {register_kimi_oauth_commands}};
};

} // namespace

const ClientModule& kimi_module() {
    static const KimiModule module;
    return module;
}

} // namespace quvix::clients::kimi
