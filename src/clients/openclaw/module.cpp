#include "clients/openclaw/module.h"
#include "clients/openclaw/openclaw_provider_commands.h"
#include "clients/openclaw/openclaw_section_commands.h"
#include "clients/openclaw/quvix_endpoint.h"
#include "clients/openclaw/tool_facts.h"
#include "clients/openclaw/workspace_commands.h"

#include "clients/openclaw/openclaw_import.h"
#include "clients/openclaw/sessions.h"
#include <fmt/format.h>

#include "clients/openclaw/openclaw_providers.h"
#include "clients/openclaw/paths.h"
#include "clients/predicates.h"
#include "clients/shared/common_config/containment.h"
#include "clients/shared/common_config/extract.h"
#include "clients/shared/common_config/legacy.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/link_provider.h"
#include "clients/shared/module_support.h"
#include "clients/shared/reachability.h"
#include "config/atomic_write.h"
#include "format/jsonc_document.h"

namespace quvix::clients::openclaw {

namespace {

// A provider link for OpenClaw: one entry of its models.providers.
Result<Json> openclaw_link_settings(const LinkSettingsInput& input) {
    const LinkProviderFields& f = input.fields;
    Json settings = Json::object();
    if (!input.first_endpoint.empty()) settings["baseUrl"] = input.first_endpoint;
    if (f.apiKey) settings["apiKey"] = *f.apiKey;
    settings["api"] = input.wire_name;
    if (f.model) settings["models"] = Json::array({Json{{"id", *f.model}, {"name", *f.model}}});
    return settings;
}

Result<void> openclaw_module_apply(const Provider& provider) {
    const std::string& id = provider.id;
    const Json& settings = provider.settingsConfig;
    auto typed = openclaw::parse_openclaw_provider_config(settings);
    if (typed) {
        TRY_VOID(openclaw::write_openclaw_provider_config(id, *typed));
        shared::provider_live_log()->info("OpenClaw provider '{}' written to live config", id);
        return {};
    }
    shared::provider_live_log()->warn("Failed to parse OpenClaw provider config for '{}': {}", id,
                                      shared::reader_error_for_log(typed.error(), settings));
    if (settings.is_object() &&
        (settings.contains("baseUrl") || settings.contains("api") || settings.contains("models"))) {
        TRY_VOID(openclaw::write_openclaw_provider_to_config(id, settings));
        shared::provider_live_log()->info("OpenClaw provider '{}' written as raw JSON to live config", id);
        return {};
    }
    return AppError::message(fmt::format("OpenClaw provider '{}' has invalid config structure for live config (must "
                                         "contain 'baseUrl', 'api', or 'models')",
                                         id));
}

// The fixed rules of its providers.
constexpr ProviderPolicy kOpenclawProviderPolicy{
    .resync = ResyncStep::EveryManagedProvider,
    .deletion = DeleteRule::LiveEntryFirst,
};

Result<std::string> openclaw_module_reachability(const Json& settings, const Json& meta) {
    (void)meta;
    if (auto base = shared::reachability_non_blank(settings, "/baseUrl")) return *base;
    return app_error_localized("openclaw_base_url_missing", "OpenClaw 供应商缺少 baseUrl",
                               "OpenClaw provider is missing `baseUrl`");
}

constexpr ProviderAddress kOpenclawProviderAddress{
    .base_url_at = "/baseUrl", .api_key_at = "/apiKey", .reachability_target = openclaw_module_reachability};

constexpr LiveEntries kOpenclawLiveEntries{.holds = [](const std::string& id) -> Result<bool> {
    return TRY(openclaw::read_openclaw_live_providers()).contains(id);
}};

class OpenclawModule final : public ModuleWithFacets<OpenclawModule>, public ProviderLive, public ProviderWorkflow {
  public:
    // ---- page commands ----
    static constexpr AddPageCommands kPageCommands[] = {register_openclaw_commands, register_openclaw_section_commands,
                                                        register_openclaw_workspace_commands};
    // ---- provider facets ----
    OpenclawModule()
        : ProviderLive(this, kOpenclawProviderPolicy, kOpenclawProviderAddress, kOpenclawLiveEntries),
          ProviderWorkflow(this, kOpenclawProviderPolicy) {}

    // ---- service facets ----
    static constexpr LinkRow link_row{
        .wire_names = {"anthropic-messages", "openai-completions", "openai-responses", "google-generative-ai"},
        .settings = openclaw_link_settings,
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
        .read = []() -> Result<Json> {
            std::filesystem::path path = openclaw::get_openclaw_config_path();
            if (!shared::live_path_present(path))
                return AppError::localized("openclaw.config.missing", "OpenClaw 配置文件不存在",
                                           "OpenClaw configuration file not found");
            std::string text = TRY(config::read_utf8_file(path));
            auto value = format::jsonc::read_json5_value(text);
            if (!value) return AppError::config("Failed to parse OpenClaw config as JSON5: " + value.error());
            return std::move(*value);
        },
        .validate = [](const Provider& provider) -> Result<void> {
            if (!provider.settingsConfig.is_object()) return shared::settings_not_object_error("openclaw", "OpenClaw");
            return ok();
        },
        .apply = [](const app::AppState&, const Provider& provider) -> Result<void> {
            return openclaw_module_apply(provider);
        },
        .remove = [](const app::AppState&, const std::string& id) -> Result<void> {
            return openclaw::remove_openclaw_live_provider(id);
        },
        .holds = [](const std::string& id) -> Result<bool> {
            return TRY(openclaw::read_openclaw_live_providers()).contains(id);
        },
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

namespace quvix::clients::openclaw {

Result<void> remove_openclaw_live_provider(const std::string& id) {
    if (!shared::live_path_present(openclaw::get_openclaw_config_dir())) {
        shared::provider_live_log()->debug("OpenClaw config directory doesn't exist, skipping removal of '{}'", id);
        return {};
    }
    TRY_VOID(remove_openclaw_provider_from_config(id));
    shared::provider_live_log()->info("OpenClaw provider '{}' removed from live config", id);
    return {};
}

} // namespace quvix::clients::openclaw
