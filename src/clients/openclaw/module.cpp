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
    // ---- provider facets ----
    OpenclawModule()
        : ProviderLive(
              this, kOpenclawProviderPolicy, kOpenclawProviderAddress,
              {.holds = openclaw::openclaw_live_holds, .holds_as_written = openclaw::openclaw_live_entry_written_from}),
          ProviderWorkflow(this, kOpenclawProviderPolicy) {}

    Result<void> apply_live(const app::AppState& state, const Provider& provider) const override {
        return openclaw::apply_openclaw_live_provider(state, provider);
    }
    Result<void> remove_live(const app::AppState& state, const std::string& id) const override {
        return openclaw::remove_openclaw_live_entry(state, id);
    }

    // ---- rows ----
    static constexpr ModuleRows rows{
        .identity =
            ClientIdentity{.app = AppType::Openclaw,
                           .label = "OpenClaw",
                           .log_name = "OpenClaw",
                           .mcp_skip_note = "OpenClaw MCP support is still in development, skipping sync",
                           .mcp_skip_remove_note = "OpenClaw MCP support is still in development, skipping remove",
                           .additive = true,
                           .config_dir = &path_of<&openclaw::get_openclaw_config_dir>,
                           .status_file = &path_of<&openclaw::get_openclaw_config_path>},
        .provider_live = LiveRow{.files = []() -> std::vector<std::filesystem::path> {
                                     return {openclaw::get_openclaw_config_path()};
                                 },
                                 .read = openclaw::read_openclaw_live_config,
                                 .validate = openclaw::validate_openclaw_provider,
                                 .extract_common = shared::common_config::extract_openclaw_common_config},
        .prompt = PromptRow{},
        .skills = SkillsRow{.kind = SkillDirKind::Unflagged},
        .sessions = []() -> SessionRecord {
            return {.provider_id = "openclaw",
                    .roots = clients::openclaw::openclaw_session_roots,
                    .scan = clients::openclaw::scan_openclaw_sessions,
                    .load = clients::openclaw::load_openclaw_session_messages,
                    .delete_file = clients::openclaw::delete_openclaw_session};
        },
        .quvix_endpoint_target = openclaw_quvix_endpoint_target,
        .link_import = LinkRow{.wire_names = {"anthropic-messages", "openai-completions", "openai-responses",
                                              "google-generative-ai"},
                               .settings = shared::entry_link_settings_of<openclaw::kOpenclawLinkForm>,
                               .expands_value = expands_template_forms},
        .tool = &openclaw::tool_facts,
        .startup_steps =
            StartupSteps{.own_providers = OwnProvidersImport{"OpenClaw", "live", import_openclaw_live_providers}},
        .page_commands = {register_openclaw_commands, register_openclaw_section_commands,
                          register_openclaw_workspace_commands}};
};

} // namespace

const ClientModule& openclaw_module() {
    static const OpenclawModule module;
    return module;
}

} // namespace quvix::clients::openclaw
