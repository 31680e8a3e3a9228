#include "clients/agy/module.h"
#include "clients/agy/agy_page_commands.h"
#include "clients/agy/startup.h"
#include "clients/agy/tool_facts.h"

#include "app/application.h"
#include "clients/agy/agy_cards.h"
#include "clients/agy/agy_config.h"
#include "clients/agy/agy_link.h"
#include "clients/agy/agy_mcp.h"
#include "clients/agy/key_profile.h"
#include "clients/agy/launch.h"
#include "clients/agy/legacy_launcher.h"
#include "clients/agy/paths.h"
#include "clients/agy/session_usage.h"
#include "clients/agy/signin/account_manager.h"
#include "clients/agy/signin/agy_commands.h"
#include "clients/agy/signin/google_oauth.h"
#include "clients/predicates.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/mcp_rows.h"
#include "core/log/logging.h"

#include <spdlog/spdlog.h>

namespace quvix::clients::agy {

namespace {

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
constexpr ProviderService kAgyProviderService{.switch_provider = agy::refuse_agy_switch};

constexpr ProviderAddress kAgyProviderAddress{.endpoint_and_key = gemini_env_endpoint,
                                              .reachability_target = agy::agy_reachability_target};

class AgyModule final : public ModuleWithFacets<AgyModule>,
                        public ProviderLive,
                        public ProviderWorkflow,
                        public UsageImporter {
  public:
    // ---- provider facets ----
    AgyModule()
        : ProviderLive(this, kAgyProviderPolicy, kAgyProviderAddress),
          ProviderWorkflow(this, kAgyProviderPolicy, {}, &kAgyProviderService) {}

    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return agy::import_agy_session_usage(db);
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }
    // Another of its steps writes its live entries: applying writes nothing.
    Result<void> apply_live(const app::AppState&, const Provider&) const override { return {}; }

    // ---- rows ----
    static constexpr ModuleRows rows{
        .identity = ClientIdentity{.app = AppType::Agy,
                                   .label = "Antigravity",
                                   .log_name = "Agy",
                                   .display_name = "Antigravity",
                                   .config_dir = &path_of<&agy::get_agy_cli_dir>,
                                   .status_file = &path_of<&agy::get_agy_settings_path>},
        .provider_live =
            LiveRow{.files = []() -> std::vector<std::filesystem::path> { return {agy::get_agy_settings_path()}; },
                    .read = agy::read_agy_live_config,
                    .validate = agy::validate_agy_card,
                    // Its cards are started from a terminal, never written into the client's files.,
                    .read_for_import = agy::read_agy_settings_for_import},
        .mcp =
            shared::chained_text_mcp_row<&agy::get_agy_mcp_config_path, &agy::agy_mcp_lock, &agy::sync_agy_mcp_server,
                                         &agy::import_agy_mcp_servers, &agy::plan_agy_mcp_text>(
                {.keeps_switched_off_entries = true,
                 .clean_up = &agy::remove_disabled_agy_mcp_entry,
                 .clean_up_warning = "Cleaning disabled Antigravity MCP '{}' failed: {}"}),
        // Antigravity's shared folder, not its CLI folder; the prompt file is not imported on the first
        // start: the client came after that import.
        .prompt = PromptRow{.dir = &path_of<&agy::get_agy_shared_config_dir>, .imported_on_first_start = false},
        // Skills live in the configuration every key profile shares, not in the CLI's own folder.
        .skills = SkillsRow{.kind = SkillDirKind::Native,
                            .dir = []() -> Result<std::filesystem::path> {
                                return agy::get_agy_shared_config_dir() / "skills";
                            },
                            .toggles_skills_as_one_step = true},
        .sessions = &agy::agy_session_record,
        // Once the account manager is up, it answers for the account the client is signed in
        // with; until then the client's usage report does.
        .sign_in_quota = SignInQuotaRecord{.read = signin::agy_sign_in_quota},
        .link_import = LinkRow{.wire_names = {"", "", "", "gemini_native"},
                               .default_format = 3,
                               .settings = agy::agy_link_settings,
                               .merge_config = agy::merge_antigravity_config,
                               .switches_when_enabled = false},
        .tool = &agy::tool_facts,
        // Antigravity signs in with the user's Google account: its own configuration is the
        // official one.
        .official_cards =
            OfficialCards{.describe_imported_default = [](Provider& provider) { provider.category = "official"; },
                          .counts_as_official_in_editor = quvix::clients::is_official_provider},
        .startup_steps =
            StartupSteps{.sign_in_states = register_agy_sign_in_state, .later_repair = remove_legacy_agy_launcher},
        .profile_resume = ProfileResume{.find = match_antigravity_launch, .launch_plan = build_antigravity_launch},
        .page_commands = {register_agy_commands}};
};

} // namespace

const ClientModule& agy_module() {
    static const AgyModule module;
    return module;
}

} // namespace quvix::clients::agy
