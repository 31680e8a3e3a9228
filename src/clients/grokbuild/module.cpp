#include "clients/grokbuild/module.h"
#include "clients/grokbuild/grokbuild_quota.h"
#include "clients/grokbuild/quvix_endpoint.h"
#include "clients/grokbuild/quvix_group.h"
#include "clients/grokbuild/startup.h"
#include "clients/grokbuild/tool_facts.h"

#include "app/application.h"
#include "clients/grokbuild/config_file.h"
#include "clients/grokbuild/default_model.h"
#include "clients/grokbuild/editor_save.h"
#include "clients/grokbuild/grokbuild_apply.h"
#include "clients/grokbuild/link_config.h"
#include "clients/grokbuild/mcp.h"
#include "clients/grokbuild/paths.h"
#include "clients/grokbuild/reachability.h"
#include "clients/grokbuild/session_usage.h"
#include "clients/grokbuild/sessions.h"
#include "clients/grokbuild/signin/xai_hooks.h"
#include "clients/grokbuild/signin/xai_oauth.h"
#include "clients/grokbuild/xai_oauth_commands.h"
#include "clients/predicates.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/mcp_rows.h"
#include "clients/shared/module_support.h"
#include "clients/shared/reachability.h"
#include "clients/shared/signin/sign_in_state.h"
#include "clients/shared/tray_refusal.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "database/dao/official_seeds.h"
#include "database/dao/providers.h"
#include "platform/known_folders.h"
#include "settings/accessors.h"

namespace quvix::clients::grokbuild {

namespace {

Result<void> grokbuild_module_validate(const Provider& provider) {
    const Json& s = provider.settingsConfig;
    if (!s.is_object()) return shared::settings_not_object_error("grokbuild", "Grok Build");
    auto config = s.find("config");
    if (config == s.end() || !config->is_string())
        return AppError::localized("provider.grokbuild.config.missing", "Grok Build 配置缺少 config 字段",
                                   "Grok Build configuration is missing the config field");
    const auto& text = config->get_ref<const std::string&>();
    // The official card only needs to be TOML: its models come from the vendor's sign-in.
    if (provider.category == "official") return grokbuild::check_grok_build_toml_syntax(text);
    return grokbuild::validate_grok_build_config(text);
}

// A configuration without models stands for the vendor's own: the official card becomes current
// instead of an imported one. Otherwise the common import follows once the official card is
// seeded.
Result<std::optional<bool>> grokbuild_module_import_default(const app::AppState& state) {
    database::DatabaseHandle& db = *TRY(app::require_database(state));
    auto live = grokbuild::read_grok_build_live_config();
    bool vendor_default = false;
    if (live) {
        auto config = live->is_object() ? live->find("config") : live->end();
        vendor_default = !live->is_object() || config == live->end() || !config->is_string() ||
                         grokbuild::grok_build_config_has_no_models(config->get_ref<const std::string&>());
    }
    if (vendor_default) {
        TRY(database::dao::ensure_official_provider_seed(db, "grokbuild-official", AppType::Grokbuild));
        TRY_VOID(database::dao::mark_provider_current(db, "grokbuild", "grokbuild-official"));
        TRY_VOID(settings::set_current_provider_id(AppType::Grokbuild, std::string("grokbuild-official")));
        return std::optional<bool>(true);
    }
    if (auto seeded = database::dao::ensure_official_provider_seed(db, "grokbuild-official", AppType::Grokbuild);
        !seeded)
        core::log::live_logger("quvix_lib::commands::provider")
            ->warn("Failed to ensure grokbuild-official seed during import: {}", seeded.error().display());
    return std::optional<bool>();
}

// The fixed rules of its providers.
constexpr ProviderPolicy kGrokbuildProviderPolicy{
    .takes_universal_providers = true,
    .switch_path = SwitchPath::LiveOperationFromPrevious,
};
constexpr ProviderSteps kGrokbuildProviderSteps{
    .save_from_editor = grokbuild::save_grokbuild_provider_from_editor,
    .import_default = grokbuild_module_import_default,
};

Result<std::string> grokbuild_module_reachability(const Json& settings, const Json& meta) {
    (void)meta;
    const Json* config = shared::reachability_at(settings, "/config");
    if (config && config->is_string())
        if (auto base = grokbuild_entry_base_url(config->get_ref<const std::string&>())) return *base;
    return shared::reachability_missing_base_url();
}

std::pair<std::string, std::string> grokbuild_module_endpoint_and_key(const Json& settings) {
    if (!settings.is_object()) return {};
    auto config = settings.find("config");
    if (config == settings.end() || !config->is_string()) return {};
    auto entry = grokbuild::grok_build_default_model_config(config->get_ref<const std::string&>());
    if (!entry) return {};
    std::string key;
    if (entry->api_key) {
        key = *entry->api_key;
    } else if (entry->env_key) {
        if (auto value = platform::env_var_strict(*entry->env_key))
            key = std::string(core::text::trim_white_space(*value));
    }
    return {entry->base_url, key};
}

constexpr ProviderAddress kGrokbuildProviderAddress{.endpoint_and_key = grokbuild_module_endpoint_and_key,
                                                    .reachability_target = grokbuild_module_reachability};

class GrokbuildModule final : public ModuleWithFacets<GrokbuildModule>,
                              public grokbuild::GrokbuildQuvixGroup,
                              public ProviderLive,
                              public ProviderWorkflow,
                              public UsageImporter {
  public:
    static constexpr OfficialCards kOfficialCards{.tray_refuses = shared::tray_refuses_codex_style,
                                                  .card_on_request = "grokbuild-official"};
    // ---- page commands and the xAI sign-in ----
    static constexpr AddPageCommands kPageCommands[] = {register_xai_oauth_commands};
    static constexpr StartupSteps kStartupSteps{.sign_in_states = register_xai_sign_in_state,
                                                .sign_in_flush = flush_xai_sign_in_state,
                                                .test_origin = point_xai_sign_in_at_test_origin};

    // ---- Quvix keys ----
    static constexpr QuvixKeyRow kQuvixKey{.platforms = {"grok"}, .model_prefix = "grok-"};
    // xAI, Grok Build's vendor, reports the credits of an account signed in here as well.
    static constexpr SignInQuotaRecord kSignInQuota{.read = query_grok_build_subscription_quota,
                                                    .account_auth_provider = "xai_oauth",
                                                    .read_account = query_grok_build_credits};
    static constexpr TrayRecord kTray{};
    // ---- provider facets ----
    GrokbuildModule()
        : ProviderLive(this, kGrokbuildProviderPolicy, kGrokbuildProviderAddress),
          ProviderWorkflow(this, kGrokbuildProviderPolicy, kGrokbuildProviderSteps) {}

    // ---- service facets ----
    static const LinkImport& link_rules() { return grokbuild_link_import(); }
    static const ToolFacts& tool_facts() { return grokbuild::tool_facts(); }

    static constexpr ClientIdentity identity{.app = AppType::Grokbuild,
                                             .label = "grokbuild",
                                             .log_name = "GrokBuild",
                                             .display_name = "Grok Build",
                                             .config_dir = &path_of<&grokbuild::get_grok_build_config_dir>,
                                             .status_file = &path_of<&grokbuild::get_grok_build_config_toml_path>};
    static constexpr PromptRow prompt_row{};
    static constexpr SkillsRow skills_row{};
    static constexpr QuvixEndpointOf kQuvixEndpoint = grokbuild_quvix_endpoint_target;
    static constexpr LiveRow live_row{
        .files = []() -> std::vector<std::filesystem::path> { return {grokbuild::get_grok_build_config_toml_path()}; },
        .read = []() -> Result<Json> { return grokbuild::read_grok_build_live_config(); },
        .validate = [](const Provider& provider) -> Result<void> { return grokbuild_module_validate(provider); },
        .read_for_import = []() -> Result<std::optional<Json>> {
            Json settings = TRY(grokbuild::read_grok_build_live_config());
            std::string text;
            if (settings.is_object())
                if (auto config = settings.find("config"); config != settings.end() && config->is_string())
                    text = config->get<std::string>();
            TRY_VOID(grokbuild::validate_grok_build_config(text));
            TRY_VOID(grokbuild::strip_grok_build_mcp_sections(settings));
            return std::optional<Json>(std::move(settings));
        },
        .reset = []() -> std::optional<ResetFiles> {
            return ResetFiles{"grokbuild-official", {grokbuild::get_grok_build_config_toml_path()}};
        },
        .reads_environment =
            [](std::string_view name) { return name == "XAI_API_KEY" || name == "GROK_DEFAULT_MODEL"; },
        .universal = &UniversalProviderApps::grokbuild,
        .from_universal = universal_provider_to_grokbuild};

    // ---- updating, editor saves, lists and folders ----
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return grokbuild::import_grokbuild_session_usage(db);
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }

    // ---- MCP servers ----
    static constexpr McpRow mcp_row =
        shared::direct_mcp_row<&grokbuild::get_grok_build_config_toml_path, &grokbuild::upsert_grok_build_mcp_server,
                               &grokbuild::remove_grok_build_mcp_server, &grokbuild::import_grok_build_mcp_servers>();

    std::optional<std::string_view> official_seed_after_import() const override { return "grokbuild-official"; }

    Result<void> write_live(const app::AppState& state, const Provider* previous, const Provider& provider,
                            LiveWriteMode mode) const override {
        const bool make_current = mode == LiveWriteMode::Switch;
        std::optional<std::string> pointer = make_current ? std::optional<std::string>(provider.id) : std::nullopt;
        std::optional<Provider> previous_copy = previous ? std::optional<Provider>(*previous) : std::nullopt;
        return grokbuild::apply_grokbuild_provider(state, make_current ? "switch" : "apply", previous_copy, provider,
                                                   pointer);
    }
    Result<void> apply_live(const app::AppState& state, const Provider& provider) const override {
        // The provider is its own previous version: its owned keys are rewritten in place.
        return write_live(state, &provider, provider, LiveWriteMode::Apply);
    }
    Result<void> apply_live_with_previous(const app::AppState& state, const Provider& provider,
                                          const Provider* previous) const override {
        return write_live(state, previous ? previous : &provider, provider, LiveWriteMode::Apply);
    }

    Result<Json> editor_view(app::Application& app, const Json& settings, const std::optional<std::string>& category,
                             const std::optional<std::string>&, const std::optional<ProviderMeta>&) const override {
        auto* state = app.try_state<app::AppState>();
        if (!state) return Result<Json>(app::database_not_open());
        auto view = grokbuild::grokbuild_editor_view(*state, settings, category);
        if (!view) return Result<Json>(std::unexpected(view.error()));
        return Result<Json>(format::toml::write_provider_editor_view(*view));
    }

    static SessionRecord session_record() {
        return {.provider_id = "grokbuild",
                .roots = grokbuild::grok_session_roots,
                .scan = grokbuild::scan_grok_build_sessions,
                .load = grokbuild::load_grok_build_session_messages,
                .lines_sibling = SessionStore::SessionLinesSibling{"summary.json", "chat_history.jsonl"},
                .fingerprint_parts =
                    [](const std::filesystem::path& session_path) {
                        return std::vector<SessionFingerprintPart>{
                            {grokbuild::grok_chat_history_path(session_path), false}};
                    },
                .delete_file = grokbuild::delete_grok_build_session};
    }
};

} // namespace

const ClientModule& grokbuild_module() {
    static const GrokbuildModule module;
    return module;
}

} // namespace quvix::clients::grokbuild
