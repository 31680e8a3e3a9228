#include "clients/copilot/module.h"
#include "clients/copilot/quvix_endpoint.h"
#include "clients/copilot/startup.h"
#include "clients/copilot/tool_facts.h"

#include "app/application.h"
#include "clients/copilot/copilot_cli_commands.h"
#include "clients/copilot/copilot_files.h"
#include "clients/copilot/copilot_live.h"
#include "clients/copilot/copilot_mcp.h"
#include "clients/copilot/copilot_provider.h"
#include "clients/copilot/copilot_providers_write.h"
#include "clients/copilot/copilot_signin_commands.h"
#include "clients/copilot/copilot_validation.h"
#include "clients/copilot/link_config.h"
#include "clients/copilot/paths.h"
#include "clients/copilot/session_usage.h"
#include "clients/copilot/sessions.h"
#include "clients/copilot/signin/copilot_auth.h"
#include "clients/copilot/signin/copilot_hooks.h"
#include "clients/predicates.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/mcp_rows.h"
#include "clients/shared/module_support.h"
#include "clients/shared/provider_shape.h"
#include "clients/shared/reachability.h"
#include "clients/shared/signin/sign_in_state.h"
#include "core/log/live_log.h"
#include "database/dao/providers.h"

namespace quvix::clients::copilot {

namespace {

// The stored Copilot providers brought in line with providers.json. A file that cannot be read
// leaves the list as stored; a row is written only when its settings or membership changed.
// A file of the CLI that cannot be read means "no current provider" to the page.
Result<std::string> copilot_module_current_for_page(const app::AppState&) {
    auto id = copilot::current_copilot_provider_id();
    if (!id) {
        core::log::live_logger(std::string(shared::kProviderLogTarget))
            ->warn("读取 GitHub Copilot CLI 默认模型失败: {}", id.error().display());
        return std::string();
    }
    return id->value_or("");
}

Result<database::dao::ProviderList> copilot_module_refresh(database::DatabaseHandle& db) {
    auto stored = TRY(database::dao::query_providers_of_app(db, "copilot"));
    auto live = copilot::copilot_settings_by_provider();
    if (!live) {
        core::log::live_logger(std::string(shared::kProviderLogTarget))
            ->warn("Could not refresh Copilot providers.json: {}", live.error().display());
        return stored;
    }
    for (auto it = live->begin(); it != live->end(); ++it) {
        bool known = false;
        for (const auto& [id, provider] : stored)
            if (id == it.key()) known = true;
        if (known) continue;
        Provider added;
        added.id = it.key();
        added.name = it.key();
        added.settingsConfig = it.value();
        stored.emplace_back(it.key(), std::move(added));
    }
    for (auto& [id, provider] : stored) {
        const Json before = provider.settingsConfig;
        // -1: no flag recorded.
        const int was_live = provider.meta && provider.meta->liveConfigManaged ? *provider.meta->liveConfigManaged : -1;
        if (provider.category != quvix::clients::kOfficialCategory)
            if (auto normal = copilot::normalize_copilot_provider_settings(provider.settingsConfig))
                provider.settingsConfig = std::move(*normal);
        bool in_live = false;
        auto entry = live->find(id);
        if (!quvix::clients::is_official_or_without_provider_block(provider) && entry != live->end()) {
            auto member = [&](const char* key) {
                auto found = entry->find(key);
                return found == entry->end() ? Json(nullptr) : *found;
            };
            provider.settingsConfig["provider"] = member("provider");
            provider.settingsConfig["models"] = member("models");
            in_live = true;
        }
        shared::ensure_provider_meta(provider).liveConfigManaged = in_live;
        if (provider.settingsConfig == before && was_live == static_cast<int>(in_live)) continue;
        TRY_VOID(database::dao::upsert_provider_row(db, "copilot", provider, database::dao::ReplaceEndpoints::No));
    }
    return stored;
}

Result<void> copilot_module_remove(const app::AppState& state, const std::string& id) {
    auto db = TRY(app::require_database(state));
    auto stored = TRY(database::dao::query_provider_by_id(*db, id, "copilot"));
    if (stored && quvix::clients::is_official_or_without_provider_block(*stored))
        return AppError::localized("copilot.switch.unsupported",
                                   "GitHub Copilot CLI 的官方卡片不需要启用，用「打开终端」启动即可",
                                   "GitHub Copilot CLI official cards are not enabled; use Open terminal to start one");
    return copilot::remove_copilot_provider_from_live(id, state);
}

// The fixed rules of its providers.
constexpr ProviderPolicy kCopilotProviderPolicy{
    .reads_current_from_own_files = true,
    // The CLI holds one model at a time: its settings are imported like a single-provider
    // client's.
    .imports_live_as_default = true,
    // The CLI's current provider is the one its own settings name, never a stored mark.
    .marks_imported_default_current = false,
    .undoes_unrecorded_live_write = false,
    .resync = ResyncStep::OwnServices,
};

// The CLI's files and the rows are kept together by its own provider service: the provider
// services check a new or changed card and hand it over to be saved.
Result<SwitchResult> copilot_module_switch(const app::AppState& state, const std::string& id) {
    TRY_VOID(copilot::apply_copilot_provider_to_live(state, id));
    return SwitchResult{};
}
Result<bool> copilot_module_save_updated(const app::AppState& state, const Provider& provider,
                                         const std::optional<Provider>&, bool managed) {
    return copilot::save_copilot_provider_and_write_client(state, provider, managed, false);
}
constexpr ProviderService kCopilotProviderService{
    .switch_provider = copilot_module_switch,
    .delete_provider = copilot::delete_copilot_provider_and_entry,
    // Official cards were never written, so there is nothing of theirs to take out.
    .remove_from_live = copilot_module_remove,
};
constexpr ProviderSteps kCopilotProviderSteps{
    .save_new_provider = copilot::add_new_copilot_provider,
    .save_updated_provider = copilot_module_save_updated,
};

constexpr ProviderAddress kCopilotProviderAddress{.endpoint_and_key = copilot::copilot_endpoint_and_key,
                                                  .reachability_target = copilot::copilot_reachability_target};

constexpr LiveEntries kCopilotLiveEntries{
    .holds = [](const std::string& id) -> Result<bool> { return copilot::copilot_provider_exists(id); }};

void copilot_module_describe_imported(Provider& provider) {
    provider.name = "GitHub Copilot";
    provider.category = "official";
    provider.websiteUrl = "https://github.com/features/copilot/cli";
    provider.icon = "githubcopilot";
}

class CopilotModule final : public ModuleWithFacets<CopilotModule>,
                            public ProviderLive,
                            public ProviderWorkflow,
                            public UsageImporter {
  public:
    static constexpr OfficialCards kOfficialCards{.describe_imported_default = copilot_module_describe_imported,
                                                  .counts_as_official_in_editor =
                                                      quvix::clients::is_official_or_without_provider_block};
    // ---- page commands and the GitHub Copilot sign-in ----
    static constexpr AddPageCommands kPageCommands[] = {register_copilot_cli_commands, register_copilot_commands};
    static constexpr StartupSteps kStartupSteps{.sign_in_states = register_copilot_sign_in_state,
                                                .sign_in_flush = flush_copilot_sign_in_state,
                                                .test_origin = point_copilot_sign_in_at_test_origin};

    // ---- provider facets ----
    CopilotModule()
        : ProviderLive(this, kCopilotProviderPolicy, kCopilotProviderAddress, kCopilotLiveEntries),
          ProviderWorkflow(this, kCopilotProviderPolicy, kCopilotProviderSteps, &kCopilotProviderService) {}

    // ---- service facets ----
    static const LinkImport& link_rules() { return copilot_link_import(); }
    static const ToolFacts& tool_facts() { return copilot::tool_facts(); }

    // ---- MCP servers: the chained write ----
    // The CLI's saved options of a server outlive its entry.
    static constexpr McpRow mcp_row{.group = McpFileGroup::Chained,
                                    .keeps_switched_off_entries = true,
                                    .keeps_side_files_per_server = true,
                                    .files = &copilot::copilot_mcp_files,
                                    .sync = &copilot::sync_copilot_mcp_server,
                                    .import = &copilot::import_copilot_mcp_servers,
                                    .lock = &copilot::copilot_mcp_lock,
                                    .plan = &copilot::plan_copilot_mcp_chain_change};

    static constexpr ClientIdentity identity{.app = AppType::Copilot,
                                             .label = "GitHub Copilot CLI",
                                             .log_name = "Copilot",
                                             .display_name = "GitHub Copilot CLI",
                                             .additive = true,
                                             .holds_client_config_lock = true,
                                             .config_dir = &path_of<&copilot::get_copilot_home_dir>,
                                             .status_file = &path_of<&copilot::get_copilot_home_dir>};
    // The prompt file is not imported on the first start: the client came after that import.
    static constexpr PromptRow prompt_row{.file_name = "copilot-instructions.md", .imported_on_first_start = false};
    static constexpr SkillsRow skills_row{.kind = SkillDirKind::Native, .toggles_skills_as_one_step = true};
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return copilot::import_copilot_session_usage(db);
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }
    static constexpr QuvixEndpointOf kQuvixEndpoint = copilot_quvix_endpoint_target;
    static constexpr LiveRow live_row{
        .files = []() -> std::vector<std::filesystem::path> { return {copilot::get_copilot_providers_path()}; },
        .read = []() -> Result<Json> { return copilot::read_copilot_live_config(); },
        .validate = [](const Provider& provider) -> Result<void> {
            return copilot::validate_copilot_settings(provider.id, provider.settingsConfig);
        },
        // Written by its own switch, which checks the card first.
        .apply = [](const app::AppState&, const Provider&) -> Result<void> { return {}; },
        .read_for_import =
            []() -> Result<std::optional<Json>> { // Nothing to import while the CLI has no settings file at all.
            if (!shared::live_path_present(copilot::get_copilot_home_dir() / "settings.json"))
                return std::optional<Json>();
            Json live = TRY(copilot::read_copilot_live_config());
            // A CLI on GitHub's own default model has nothing to import.
            if (!copilot::copilot_env_model_is_set(live)) return std::optional<Json>();
            return std::optional<Json>(std::move(live));
        },
        .holds = [](const std::string& id) -> Result<bool> { return copilot::copilot_provider_exists(id); }};

    // ---- updating, editor saves, lists and folders ----
    static constexpr ProviderLists kProviderLists{
        .current_for_page = copilot_module_current_for_page,
        .list = [](const app::AppState&, database::DatabaseHandle& db) { return copilot_module_refresh(db); },
        .add_to_live = copilot::apply_copilot_provider_to_live};

    // Official cards (and cards without a provider block) are never written into the CLI's
    // files.
    bool writes_new_provider_live(const Provider& provider) const override {
        return !quvix::clients::is_official_or_without_provider_block(provider);
    }

    static SessionRecord session_record() {
        return {.provider_id = "copilot",
                .roots = copilot::copilot_session_roots,
                .scan = copilot::scan_copilot_sessions,
                .load = copilot::load_copilot_session_messages,
                .delete_hint =
                    "Delete this session in GitHub Copilot CLI to keep its session store and history consistent"};
    }
};

} // namespace

const ClientModule& copilot_module() {
    static const CopilotModule module;
    return module;
}

} // namespace quvix::clients::copilot

namespace quvix::clients::copilot {

Result<void> apply_copilot_provider_to_live(const app::AppState& state, const std::string& id) {
    auto db = TRY(app::require_database(state));
    auto stored = TRY(database::dao::query_provider_by_id(*db, id, "copilot"));
    if (!stored) return shared::provider_not_found_error(id);
    if (quvix::clients::is_official_or_without_provider_block(*stored))
        return AppError::localized("copilot.switch.unsupported",
                                   "GitHub Copilot CLI 的官方卡片不需要启用，用「打开终端」启动即可",
                                   "GitHub Copilot CLI official cards are not enabled; use Open terminal to start one");
    TRY_VOID(shared::validate_provider_settings_shape(AppType::Copilot, *stored));
    shared::ensure_provider_meta(*stored).liveConfigManaged = true;
    return add_copilot_provider_to_live(id, stored->settingsConfig, state, *stored);
}

} // namespace quvix::clients::copilot
