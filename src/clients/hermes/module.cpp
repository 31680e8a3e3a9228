#include "clients/hermes/module.h"
#include "clients/hermes/hermes_memory_commands.h"
#include "clients/hermes/hermes_provider_commands.h"
#include "clients/hermes/quvix_endpoint.h"
#include "clients/hermes/tool_facts.h"

#include "clients/hermes/hermes_import.h"
#include "clients/hermes/hermes_live.h"
#include "clients/hermes/hermes_providers.h"
#include "clients/hermes/hermes_session_record.h"
#include "clients/hermes/mcp.h"
#include "clients/hermes/paths.h"
#include "clients/predicates.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/mcp_json_file.h"
#include "clients/shared/mcp_rows.h"

namespace quvix::clients::hermes {

namespace {

// The fixed rules of its providers.
constexpr ProviderPolicy kHermesProviderPolicy{
    .resync = ResyncStep::EveryManagedProvider,
    .deletion = DeleteRule::LiveEntryFirst,
};

constexpr ProviderAddress kHermesProviderAddress{
    .base_url_at = "/base_url", .api_key_at = "/api_key", .reachability_target = hermes::hermes_reachability_target};

class HermesModule final : public ModuleWithFacets<HermesModule>, public ProviderLive, public ProviderWorkflow {
  public:
    // ---- page commands ----
    static constexpr AddPageCommands kPageCommands[] = {register_hermes_memory_commands,
                                                        register_hermes_provider_commands};
    // ---- provider facets ----
    HermesModule()
        : ProviderLive(this, kHermesProviderPolicy, kHermesProviderAddress, {.holds = hermes::hermes_live_entry_found}),
          ProviderWorkflow(this, kHermesProviderPolicy) {}

    // ---- service facets ----
    static constexpr LinkRow link_row{.wire_names = {"anthropic_messages", "chat_completions", "codex_responses", ""},
                                      .settings = shared::entry_link_settings_of<hermes::kHermesLinkForm>,
                                      .expands_value = expands_template_forms};
    static const ToolFacts& tool_facts() { return hermes::tool_facts(); }

    static constexpr ClientIdentity identity{.app = AppType::Hermes,
                                             .label = "Hermes",
                                             .log_name = "Hermes",
                                             .additive = true,
                                             .config_dir = &path_of<&hermes::get_hermes_home_dir>,
                                             .status_file = &path_of<&hermes::get_hermes_config_yaml_path>};
    static constexpr PromptRow prompt_row{.file_name = "SOUL.md"};
    static constexpr SkillsRow skills_row{};
    static constexpr QuvixEndpointOf kQuvixEndpoint = hermes_quvix_endpoint_target;
    static constexpr LiveRow live_row{
        .files = [] { return std::vector<std::filesystem::path>{hermes::get_hermes_config_yaml_path()}; },
        .read = hermes::read_hermes_live_config,
        .validate = hermes::validate_hermes_provider,
        .apply = hermes::apply_hermes_live_provider,
        .remove = remove_by_id<&hermes::remove_hermes_live_provider>};

    // ---- updating, editor saves, lists and folders ----
    // ---- MCP servers ----
    static constexpr McpRow mcp_row =
        shared::direct_mcp_row<&hermes::get_hermes_config_yaml_path, &hermes::upsert_hermes_mcp_server,
                               &hermes::remove_hermes_mcp_server, &hermes::import_hermes_mcp_servers>(
            McpRow{.as_written = &shared::url_mcp_server_read_back_as_sse});

    // The entry is written, then made Hermes' model default.
    void after_switch_write(const Provider& provider, SwitchResult& result) const override {
        hermes::set_hermes_model_defaults_after_switch(provider, result);
    }

    static SessionRecord session_record() { return hermes::hermes_session_record(); }

    static constexpr StartupSteps kStartupSteps{.own_providers =
                                                    OwnProvidersImport{"Hermes", "live", import_hermes_live_providers}};
};

} // namespace

const ClientModule& hermes_module() {
    static const HermesModule module;
    return module;
}

} // namespace quvix::clients::hermes
