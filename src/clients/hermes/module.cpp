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
    // ---- provider facets ----
    HermesModule()
        : ProviderLive(this, kHermesProviderPolicy, kHermesProviderAddress, {.holds = hermes::hermes_live_entry_found}),
          ProviderWorkflow(this, kHermesProviderPolicy) {}

    Result<void> apply_live(const app::AppState& state, const Provider& provider) const override {
        return hermes::apply_hermes_live_provider(state, provider);
    }
    Result<void> remove_live(const app::AppState&, const std::string& id) const override {
        return hermes::remove_hermes_live_provider(id);
    }

    // The entry is written, then made Hermes' model default.
    void after_switch_write(const Provider& provider, SwitchResult& result) const override {
        hermes::set_hermes_model_defaults_after_switch(provider, result);
    }

    // ---- rows ----
    static constexpr ModuleRows rows{
        .identity = ClientIdentity{.app = AppType::Hermes,
                                   .label = "Hermes",
                                   .log_name = "Hermes",
                                   .additive = true,
                                   .config_dir = &path_of<&hermes::get_hermes_home_dir>,
                                   .status_file = &path_of<&hermes::get_hermes_config_yaml_path>},
        .provider_live =
            LiveRow{.files = [] { return std::vector<std::filesystem::path>{hermes::get_hermes_config_yaml_path()}; },
                    .read = hermes::read_hermes_live_config,
                    .validate = hermes::validate_hermes_provider},
        .mcp = shared::direct_mcp_row<&hermes::get_hermes_config_yaml_path, &hermes::upsert_hermes_mcp_server,
                                      &hermes::remove_hermes_mcp_server, &hermes::import_hermes_mcp_servers>(
            McpRow{.as_written = &shared::url_mcp_server_read_back_as_sse}),
        .prompt = PromptRow{.file_name = "SOUL.md"},
        .skills = SkillsRow{},
        .sessions = &hermes::hermes_session_record,
        .quvix_endpoint_target = hermes_quvix_endpoint_target,
        .link_import = LinkRow{.wire_names = {"anthropic_messages", "chat_completions", "codex_responses", ""},
                               .settings = shared::entry_link_settings_of<hermes::kHermesLinkForm>,
                               .expands_value = expands_template_forms},
        .tool = &hermes::tool_facts,
        .startup_steps =
            StartupSteps{.own_providers = OwnProvidersImport{"Hermes", "live", import_hermes_live_providers}},
        .page_commands = {register_hermes_memory_commands, register_hermes_provider_commands}};
};

} // namespace

const ClientModule& hermes_module() {
    static const HermesModule module;
    return module;
}

} // namespace quvix::clients::hermes
