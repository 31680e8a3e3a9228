#include "clients/openclaw/module.h"
#include "clients/openclaw/openclaw_provider_commands.h"
#include "clients/openclaw/openclaw_section_commands.h"
#include "clients/openclaw/quvix_endpoint.h"
#include "clients/openclaw/tool_facts.h"
#include "clients/openclaw/workspace_commands.h"

#include "clients/openclaw/openclaw_import.h"
#include "clients/openclaw/openclaw_live.h"
#include "clients/openclaw/sessions.h"

#include "clients/openclaw/openclaw_providers.h"
#include "clients/openclaw/paths.h"
#include "clients/predicates.h"
#include "clients/shared/common_config/extract.h"
#include "clients/shared/folder_status.h"

namespace quvix::clients::openclaw {

namespace {

// The fixed rules of its providers.
constexpr ProviderPolicy kOpenclawProviderPolicy{
    .resync = ResyncStep::EveryManagedProvider,
    .deletion = DeleteRule::LiveEntryFirst,
};

constexpr ProviderAddress kOpenclawProviderAddress{
    .base_url_at = "/baseUrl", .api_key_at = "/apiKey", .reachability_target = openclaw::openclaw_reachability_target};

class OpenclawModule final : public ModuleWithFacets<OpenclawModule>, public ProviderLive, public ProviderWorkflow {
  public:
    // ---- page commands ----
    static constexpr AddPageCommands kPageCommands[] = {register_openclaw_commands, register_openclaw_section_commands,
                                                        register_openclaw_workspace_commands};
    // ---- provider facets ----
    OpenclawModule()
        : ProviderLive(
              this, kOpenclawProviderPolicy, kOpenclawProviderAddress,
              {.holds = openclaw::openclaw_live_holds, .holds_as_written = openclaw::openclaw_live_entry_written_from}),
          ProviderWorkflow(this, kOpenclawProviderPolicy) {}

    // ---- service facets ----
    static constexpr LinkRow link_row{
        .wire_names = {"anthropic-messages", "openai-completions", "openai-responses", "google-generative-ai"},
        .settings = shared::entry_link_settings_of<openclaw::kOpenclawLinkForm>,
        .expands_value = expands_template_forms};
    static const ToolFacts& tool_facts() { return openclaw::tool_facts(); }

    static constexpr ClientIdentity identity{.app = AppType::Openclaw,
                                             .label = "OpenClaw",
                                             .log_name = "OpenClaw",
                                             .additive = true,
                                             .config_dir = &path_of<&openclaw::get_openclaw_config_dir>,
                                             .status_file = &path_of<&openclaw::get_openclaw_config_path>};
    static constexpr PromptRow prompt_row{};
    static constexpr SkillsRow skills_row{.kind = SkillDirKind::Unflagged};
    static constexpr QuvixEndpointOf kQuvixEndpoint = openclaw_quvix_endpoint_target;
    static constexpr LiveRow live_row{
        .files = []() -> std::vector<std::filesystem::path> { return {openclaw::get_openclaw_config_path()}; },
        .read = openclaw::read_openclaw_live_config,
        .validate = openclaw::validate_openclaw_provider,
        .apply = openclaw::apply_openclaw_live_provider,
        .remove = openclaw::remove_openclaw_live_entry,
        .extract_common = shared::common_config::extract_openclaw_common_config};

    static SessionRecord session_record() {
        return {.provider_id = "openclaw",
                .roots = clients::openclaw::openclaw_session_roots,
                .scan = clients::openclaw::scan_openclaw_sessions,
                .load = clients::openclaw::load_openclaw_session_messages,
                .delete_file = clients::openclaw::delete_openclaw_session};
    }

    static constexpr StartupSteps kStartupSteps{
        .own_providers = OwnProvidersImport{"OpenClaw", "live", import_openclaw_live_providers}};
};

} // namespace

const ClientModule& openclaw_module() {
    static const OpenclawModule module;
    return module;
}

} // namespace quvix::clients::openclaw
