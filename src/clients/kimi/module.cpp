#include "clients/kimi/module.h"
#include "clients/kimi/kimi_oauth_commands.h"
#include "clients/kimi/signin/kimi_oauth.h"
#include "clients/kimi/startup.h"
#include "clients/kimi/tool_facts.h"

#include "clients/kimi/kimi_mcp.h"
#include "clients/shared/mcp_rows.h"
#include <fmt/format.h>

#include "app/application.h"
#include "clients/kimi/kimi_lock.h"
#include "clients/kimi/official_accounts.h"
#include "clients/kimi/paths.h"
#include "clients/kimi/provider_settings.h"
#include "clients/kimi/session_usage.h"
#include "clients/kimi/sessions.h"
#include "clients/kimi/sessions_wire.h"
#include "clients/kimi/signin_files.h"
#include "clients/predicates.h"
#include "clients/shared/current_provider.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/link_provider.h"
#include "clients/shared/live_list.h"
#include "clients/shared/provider_rows.h"
#include "clients/shared/provider_shape.h"
#include "clients/shared/reachability.h"
#include "core/log/live_log.h"
#include "core/log/logging.h"
#include "database/dao/providers.h"
#include "network/url.h"

namespace quvix::clients::kimi {

namespace {

// A provider link for Kimi Code: one provider and its model, the model named under the
// provider's id as Kimi's config.toml keys it.
Result<Json> kimi_link_settings(const LinkSettingsInput& input) {
    const std::string model = TRY(shared::require_link_model("kimi", input.fields));
    Json settings = Json::object();
    settings["provider"] = Json{
        {"type", input.wire_name}, {"base_url", input.first_endpoint}, {"api_key", input.fields.apiKey.value_or("")}};
    settings["models"] = Json{
        {model, Json{{"model", model}, {"max_context_size", 131072}, {"capabilities", Json::array({"tool_use"})}}}};
    return settings;
}
void kimi_finish_link_settings(Json& settings, std::string_view id) {
    if (!settings.is_object()) return;
    auto it = settings.find("models");
    if (it == settings.end() || !it->is_object()) return;
    Json renamed = Json::object();
    for (auto model = it->begin(); model != it->end(); ++model)
        renamed[std::string(id) + "/" + model.key()] = model.value();
    *it = std::move(renamed);
}

// A card bound to a signed-in Kimi account keeps its account block whatever the editor sent;
// an ordinary card cannot become one by editing, and an account card's key cannot change.
Result<void> kimi_module_account_guard(const app::AppState& state, const std::string& key, Provider& provider) {
    auto db = TRY(app::require_database(state));
    Json live = TRY(kimi::read_kimi_live_config());
    std::optional<Json> stored_block;
    auto block_of = [](const Json& settings) {
        auto found = settings.find("provider");
        return found == settings.end() ? Json(nullptr) : *found;
    };
    if (auto entry = live.find(key); entry != live.end()) {
        if (kimi::is_kimi_oauth_provider_config(*entry)) stored_block = block_of(*entry);
    } else {
        auto row = TRY(database::dao::query_provider_by_id(*db, key, "kimi"));
        if (row && kimi::is_kimi_oauth_provider_config(row->settingsConfig))
            stored_block = block_of(row->settingsConfig);
    }
    if (!stored_block) {
        if (kimi::is_kimi_oauth_provider_config(provider.settingsConfig))
            return AppError::invalid_input("Manage Kimi official accounts in the Authorization Center");
        return ok();
    }
    if (key != provider.id) return AppError::invalid_input("Kimi official account keys cannot be changed");
    if (provider.settingsConfig.is_null()) provider.settingsConfig = Json::object();
    if (!provider.settingsConfig.is_object()) return shared::validate_provider_settings_shape(AppType::Kimi, provider);
    provider.settingsConfig["provider"] = std::move(*stored_block);
    return ok();
}

// The fixed rules of its providers.
constexpr ProviderPolicy kKimiProviderPolicy{
    .reads_current_from_own_files = true,
    .resync = ResyncStep::OwnServices,
};

// Kimi's `config.toml` and the rows are kept together by its own provider service: the
// provider services check a new or changed card and hand it over to be saved.
Result<void> kimi_module_check_new(const Provider& provider) {
    if (kimi::is_kimi_oauth_provider_config(provider.settingsConfig))
        return AppError::invalid_input("Manage Kimi official accounts in the Authorization Center");
    return ok();
}

Result<bool> kimi_module_add(const app::AppState& state, const Provider& provider, bool write_live) {
    auto db = TRY(app::require_database(state));
    const auto taken = [&]() {
        return AppError::invalid_input(fmt::format("kimi provider key '{}' already exists", provider.id));
    };
    if (TRY(database::dao::query_provider_by_id(*db, provider.id, "kimi"))) return taken();
    if (TRY(kimi::kimi_provider_exists(provider.id))) return taken();
    if (!write_live) {
        TRY_VOID(database::dao::upsert_provider_row(*db, "kimi", provider, database::dao::ReplaceEndpoints::No));
        return true;
    }
    // `config.toml` first, then the row; a row that cannot be saved puts the file back.
    TRY_VOID(kimi::save_kimi_provider_locked(provider.id, provider.settingsConfig, true, state, provider));
    return true;
}

// The writer saves the row together with `config.toml` and puts the file back when the row
// cannot be saved.
Result<bool> kimi_module_update(const app::AppState& state, const Provider& provider, const std::optional<Provider>&,
                                bool managed) {
    auto db = TRY(app::require_database(state));
    if (!managed)
        TRY_VOID(database::dao::upsert_provider_row(*db, "kimi", provider, database::dao::ReplaceEndpoints::No));
    else
        TRY_VOID(kimi::save_kimi_provider_locked(provider.id, provider.settingsConfig, false, state, provider));
    return true;
}

Result<SwitchResult> kimi_module_switch(const app::AppState& state, const std::string& id) {
    const Provider provider = TRY(shared::stored_provider_of_app(state, AppType::Kimi, id));
    // A card bound to a signed-in Kimi account needs that account on this computer.
    TRY_VOID(kimi::resolve_kimi_provider_credentials(provider.settingsConfig));
    Provider copy = provider;
    shared::ensure_provider_meta(copy).liveConfigManaged = true;
    TRY_VOID(kimi::switch_kimi_provider_locked(copy.id, copy.settingsConfig, copy, state));
    return SwitchResult{};
}

Result<void> kimi_module_delete(const app::AppState& state, const std::string& id) {
    Json live = TRY(kimi::read_kimi_live_config());
    if (auto entry = live.find(id); entry != live.end() && kimi::is_kimi_oauth_provider_config(*entry))
        return AppError::invalid_input("Manage Kimi official accounts in the Authorization Center");
    // The entry leaves `config.toml` and the row goes with it; a failed row deletion puts
    // the file back. The signed-in account's own credentials belong to the Kimi sign-in,
    // which is not in this build, so nothing else is cleaned up here.
    return kimi::remove_kimi_provider_locked(id, state);
}

Result<void> kimi_module_remove_from_live(const app::AppState& state, const std::string& id) {
    return kimi::remove_kimi_provider_from_live_locked(id, state);
}

// Kimi's current provider is the one behind its default model in `config.toml`; the managed
// group deploys under one fixed id, which stands for the group's card.
Result<std::string> kimi_module_current_for_page(const app::AppState& state) {
    std::string id = TRY(kimi::get_current_kimi_provider_id());
    if (id != "quvix-kimi") return id;
    auto current = TRY(shared::load_current_provider_record(state, AppType::Kimi));
    if (current && current->meta && current->meta->providerType == "quvix_group") return current->id;
    return id;
}

Result<void> kimi_module_add_stored_to_live(const app::AppState& state, const std::string& id) {
    auto db = TRY(app::require_database(state));
    auto stored = TRY(database::dao::query_provider_by_id(*db, id, "kimi"));
    if (!stored) return shared::provider_not_found_error(id);
    TRY_VOID(kimi::resolve_kimi_provider_credentials(stored->settingsConfig));
    shared::ensure_provider_meta(*stored).liveConfigManaged = true;
    return kimi::add_kimi_provider_locked(id, stored->settingsConfig, state, *stored);
}

constexpr ProviderService kKimiProviderService{
    .switch_provider = kimi_module_switch,
    .check_new_provider = kimi_module_check_new,
    .check_changed_provider = kimi_module_account_guard,
    .delete_provider = kimi_module_delete,
    .remove_from_live = kimi_module_remove_from_live,
};
constexpr ProviderSteps kKimiProviderSteps{
    .save_new_provider = kimi_module_add,
    .save_updated_provider = kimi_module_update,
};

constexpr ProviderAddress kKimiProviderAddress{.base_url_at = "/provider/base_url",
                                               .api_key_at = "/provider/api_key",
                                               .reachability_at = {"/options/baseURL", "/baseURL", "/baseUrl"}};

constexpr LiveEntries kKimiLiveEntries{
    .holds = [](const std::string& id) -> Result<bool> { return kimi::kimi_provider_exists(id); }};

class KimiModule final : public ModuleWithFacets<KimiModule>,
                         public ProviderLive,
                         public ProviderWorkflow,
                         public UsageImporter {
  public:
    static constexpr AddPageCommands kPageCommands[] = {register_kimi_oauth_commands};
    static constexpr StartupSteps kStartupSteps{.sign_in_states = register_kimi_sign_in_state,
                                                .test_origin = point_kimi_sign_in_at_test_origin};
    // ---- provider facets ----
    KimiModule()
        : ProviderLive(this, kKimiProviderPolicy, kKimiProviderAddress, kKimiLiveEntries),
          ProviderWorkflow(this, kKimiProviderPolicy, kKimiProviderSteps, &kKimiProviderService) {}

    // ---- service facets ----
    static constexpr LinkRow link_row{.wire_names = {"anthropic", "openai", "openai_responses", "google-genai"},
                                      .settings = kimi_link_settings,
                                      .finish_settings = kimi_finish_link_settings,
                                      .expands_value = expands_template_forms,
                                      .id_form = LinkIdForm::SlugAndUuid};
    static const ToolFacts& tool_facts() { return kimi::tool_facts(); }

    // ---- MCP servers: the chained write ----
    // Kimi Code has no switched-off entries: a server taken away is deleted.
    static constexpr McpRow mcp_row =
        shared::chained_text_mcp_row<&kimi::get_kimi_mcp_config_path, &kimi::kimi_mcp_lock, &kimi::sync_kimi_mcp_server,
                                     &kimi::import_kimi_mcp_servers, &kimi::plan_kimi_mcp_text>();

    static constexpr ClientIdentity identity{.app = AppType::Kimi,
                                             .label = "Kimi Code",
                                             .log_name = "Kimi",
                                             .display_name = "Kimi Code",
                                             .additive = true,
                                             .holds_client_config_lock = true,
                                             .config_dir = &path_of<&kimi::get_kimi_code_home_dir>,
                                             .status_file = &path_of<&kimi::get_kimi_config_toml_path>,
                                             .status_shows_file = true};
    // The prompt file is not imported on the first start: the client came after that import.
    static constexpr PromptRow prompt_row{.imported_on_first_start = false};
    static constexpr SkillsRow skills_row{.kind = SkillDirKind::Native, .toggles_skills_as_one_step = true};
    // Kimi's live entry is written under its configuration lock.
    static constexpr LiveRow live_row{
        .files = [] { return std::vector<std::filesystem::path>{kimi::get_kimi_config_toml_path()}; },
        .read = kimi::read_kimi_live_config,
        .validate = validate_id_and_settings<&kimi::validate_kimi_provider_settings>,
        .apply =
            [](const app::AppState&, const Provider& provider) {
                return kimi::kimi_live_provider_locked(provider.id, provider.settingsConfig);
            },
        .remove = [](const app::AppState&,
                     const std::string& id) { return kimi::kimi_live_provider_locked(id, std::nullopt); },
        .holds = holds_key_of<&kimi::read_kimi_live_config>};

    // ---- updating, editor saves, lists and folders ----
    // Account labels live in the Kimi sign-in's store, which this build does not keep: official
    // cards are named from their ids.
    static constexpr ProviderLists kProviderLists{
        .current_for_page = kimi_module_current_for_page,
        .live_entries = kimi::read_kimi_live_config,
        .normalize = [](Provider& provider) { kimi::normalize_kimi_official_provider_record(provider, std::nullopt); },
        .add_to_live = kimi_module_add_stored_to_live};
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return kimi::import_kimi_session_usage(db);
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }

  public:
    static SessionRecord session_record() {
        return {.provider_id = "kimi",
                .roots = kimi::get_kimi_sessions_dir,
                .scan = scan_reporting_nothing<kimi::scan_kimi_sessions>,
                .load = kimi::load_kimi_session_messages,
                .delete_file = delete_in_root<kimi::delete_kimi_session>};
    }
};

} // namespace

const ClientModule& kimi_module() {
    static const KimiModule module;
    return module;
}

} // namespace quvix::clients::kimi
