#include "clients/opencode/module.h"
#include "clients/opencode/omo_commands.h"
#include "clients/opencode/opencode_live_commands.h"
#include "clients/opencode/opencode_model_commands.h"
#include "clients/opencode/quvix_endpoint.h"
#include "clients/opencode/quvix_group.h"
#include "clients/opencode/startup.h"
#include "clients/opencode/tool_facts.h"

#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/opencode/config_document.h"
#include "clients/opencode/mcp.h"
#include "clients/opencode/omo_config.h"
#include "clients/opencode/omo_service.h"
#include "clients/opencode/opencode_import.h"
#include "clients/opencode/paths.h"
#include "clients/opencode/provider_entries.h"
#include "clients/opencode/reachability.h"
#include "clients/opencode/session_usage.h"
#include "clients/opencode/sessions.h"
#include "clients/opencode/sessions_db.h"
#include "clients/opencode/sessions_storage.h"
#include "clients/predicates.h"
#include "clients/shared/common_config/containment.h"
#include "clients/shared/common_config/extract.h"
#include "clients/shared/common_config/legacy.h"
#include "clients/shared/folder_status.h"
#include "clients/shared/link_provider.h"
#include "clients/shared/mcp_rows.h"
#include "clients/shared/module_support.h"
#include "clients/shared/reachability.h"
#include "clients/shared/switch_result.h"
#include "config/paths.h"
#include "core/log/live_log.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "database/dao/providers.h"

namespace quvix::clients::opencode {

namespace {

// A provider link for OpenCode: one provider entry of its configuration, keyed by a slug.
Result<Json> opencode_link_settings(const LinkSettingsInput& input) {
    const LinkProviderFields& f = input.fields;
    Json options = Json::object();
    if (!input.first_endpoint.empty()) options["baseURL"] = input.first_endpoint;
    if (f.apiKey) options["apiKey"] = *f.apiKey;
    Json models = Json::object();
    if (f.model) models[*f.model] = Json{{"name", *f.model}};
    Json settings = Json::object();
    settings["npm"] = input.wire_name;
    settings["options"] = std::move(options);
    settings["models"] = std::move(models);
    return settings;
}

// The fixed rules of its providers.
constexpr ProviderPolicy kOpencodeProviderPolicy{
    .switches_some_by_category = true,
    .resync = ResyncStep::EveryManagedProvider,
    .deletion = DeleteRule::LiveEntryFirst,
};

bool opencode_module_is_omo(const Provider& provider) {
    return provider.category == "omo" || provider.category == "omo-slim";
}

const opencode::OmoVariant& opencode_module_variant(const Provider& provider) {
    return provider.category == "omo-slim" ? opencode::kOmoSlimVariant : opencode::kOmoVariant;
}

// A legacy OpenCode entry that can define a provider on its own: a package and some model.
bool opencode_module_entry_complete(const Json& entry) {
    if (!entry.is_object()) return false;
    auto npm = entry.find("npm");
    if (npm == entry.end() || !npm->is_string() || core::text::is_blank(npm->get_ref<const std::string&>()))
        return false;
    auto models = entry.find("models");
    return models != entry.end() && models->is_object() && !models->empty();
}

Result<void> opencode_module_apply(const Provider& provider) {
    const std::string& id = provider.id;
    auto hint = provider.meta ? provider.meta->opencodeConfigFormat : std::nullopt;
    auto fragment = TRY(opencode::validate_opencode_provider_settings(id, provider.settingsConfig, hint));
    if (fragment.native) {
        (void)TRY(opencode::write_opencode_provider_to_live(id, fragment.entry, true));
        return {};
    }
    if (!opencode_module_entry_complete(fragment.entry)) {
        // Only an id OpenCode already has may lean on the definition found there.
        bool known = false;
        for (const auto& entry : TRY(opencode::list_opencode_live_provider_entries()))
            if (entry.id == id) known = true;
        if (!known)
            return AppError::localized(
                "provider.opencode.custom_definition_required",
                "新的 OpenCode 供应商标识需要填写 npm 包和至少一个模型；只有配置中已有的同名供应商"
                "可以沿用默认定义",
                "A new OpenCode provider ID requires an npm package and at least one model; only "
                "an existing ID in the live config may inherit defaults");
    }
    auto typed = opencode::read_opencode_provider_config(fragment.entry);
    if (typed) {
        (void)TRY(opencode::write_opencode_provider_to_live(id, fragment.entry, false));
        shared::provider_live_log()->info("OpenCode provider '{}' written to live config", id);
        return {};
    }
    shared::provider_live_log()->warn("Failed to parse OpenCode provider config for '{}': {}", id,
                                      shared::reader_error_for_log(typed.error(), fragment.entry));
    if (fragment.entry.is_object() && (fragment.entry.contains("npm") || fragment.entry.contains("options"))) {
        (void)TRY(opencode::write_opencode_provider_to_live(id, fragment.entry, false));
        shared::provider_live_log()->info("OpenCode provider '{}' written as raw JSON to live config", id);
        return {};
    }
    return AppError::message(fmt::format(
        "OpenCode provider '{}' has invalid config structure for live config (must contain 'npm' or 'options')", id));
}

constexpr ProviderAddress kOpencodeProviderAddress{.endpoint_and_key = options_endpoint,
                                                   .reachability_target = opencode_request_base_url};

constexpr LiveEntries kOpencodeLiveEntries{.holds = [](const std::string& id) -> Result<bool> {
    for (const auto& entry : TRY(opencode::list_opencode_live_provider_entries()))
        if (entry.id == id) return true;
    return false;
}};

class OpencodeModule final : public ModuleWithFacets<OpencodeModule>,
                             public opencode::OpencodeQuvixGroup,
                             public ProviderLive,
                             public ProviderWorkflow,
                             public UsageImporter {
  public:
    // ---- page commands ----
    static constexpr AddPageCommands kPageCommands[] = {register_omo_commands, register_opencode_model_commands,
                                                        register_opencode_live_commands};
    // ---- provider facets ----
    OpencodeModule()
        : ProviderLive(this, kOpencodeProviderPolicy, kOpencodeProviderAddress, kOpencodeLiveEntries),
          ProviderWorkflow(this, kOpencodeProviderPolicy) {}

    // ---- service facets ----
    static constexpr LinkRow link_row{
        .wire_names = {"@ai-sdk/anthropic", "@ai-sdk/openai-compatible", "@ai-sdk/openai", "@ai-sdk/google"},
        .settings = opencode_link_settings,
        .expands_value = expands_template_forms,
        .id_form = LinkIdForm::SlugAndUuid};
    static const ToolFacts& tool_facts() { return opencode::tool_facts(); }

    static constexpr ClientIdentity identity{.app = AppType::Opencode,
                                             .label = "OpenCode",
                                             .log_name = "OpenCode",
                                             .additive = true,
                                             .config_dir = &path_of<&opencode::get_opencode_config_dir>,
                                             .config_status = &opencode::opencode_config_status};
    static constexpr PromptRow prompt_row{};
    static constexpr SkillsRow skills_row{};
    Result<database::SessionSyncResult> import_session_usage(database::DatabaseHandle& db) const override {
        return opencode::import_opencode_session_usage(db);
    }
    bool reads_request_log_by_id_and_dedup() const override { return true; }
    static constexpr QuvixEndpointOf kQuvixEndpoint = opencode_quvix_endpoint_target;
    static constexpr LiveRow live_row{
        .files = []() -> std::vector<std::filesystem::path> {
            const std::filesystem::path dir = opencode::get_opencode_config_dir();
            return {dir / "opencode.jsonc", dir / "opencode.json"};
        },
        .read = []() -> Result<Json> {
            std::filesystem::path path = TRY(opencode::get_opencode_config_path());
            std::error_code ec;
            bool exists = std::filesystem::exists(path, ec);
            if (ec) return app_error_io(path.string(), IoError::from_error_code(ec));
            if (!exists)
                return AppError::localized("opencode.config.missing", "OpenCode 配置文件不存在",
                                           "OpenCode configuration file not found");
            return opencode::read_opencode_config_value(path);
        },
        .validate = [](const Provider& provider) -> Result<void> {
            const Json& s = provider.settingsConfig;
            if (!s.is_object()) return shared::settings_not_object_error("opencode", "OpenCode");
            // Oh My OpenCode cards carry their own configuration, checked when switched to.
            if (opencode_module_is_omo(provider)) return ok();
            auto hint = provider.meta ? provider.meta->opencodeConfigFormat : std::nullopt;
            auto fragment = TRY(opencode::validate_opencode_provider_settings(provider.id, s, hint));
            if (fragment.native) TRY_VOID(opencode::validate_opencode_native_settings(provider.id, fragment.entry));
            return ok();
        },
        .apply = [](const app::AppState&, const Provider& provider) -> Result<void> {
            return opencode_module_apply(provider);
        },
        .remove = [](const app::AppState&, const std::string& id) -> Result<void> {
            return opencode::remove_opencode_live_provider(id);
        },
        .holds = [](const std::string& id) -> Result<bool> {
            for (const auto& entry : TRY(opencode::list_opencode_live_provider_entries()))
                if (entry.id == id) return true;
            return false;
        },
        .extract_common = shared::common_config::extract_opencode_common_config};
    // Deleting the current OMO card deletes its flavour's files, which may hold agents the user
    // wrote before the card existed: they are copied aside first, as the provider block is.
    std::vector<std::filesystem::path> removal_backup_files() const override {
        std::vector<std::filesystem::path> files = live_files();
        const std::filesystem::path dir = opencode::get_opencode_config_dir();
        for (const auto* variant : {&opencode::kOmoVariant, &opencode::kOmoSlimVariant}) {
            for (std::string_view name : variant->candidate_file_names) files.push_back(dir / std::string(name));
            if (!opencode::omo_has_home_file(*variant)) continue;
            auto home = opencode::find_omo_home_section_file(*variant,
                                                             opencode::omo_home_dirs(config::resolve_home_dir(), dir));
            if (home && *home) files.push_back(**home);
        }
        return files;
    }

    // ---- updating, editor saves, lists and folders ----
    Result<void> check_key_change(const Provider& stored) const override {
        if (opencode_module_is_omo(stored))
            return AppError::message("Provider key cannot be changed for OMO/OMO Slim providers");
        return ok();
    }
    // An Oh My OpenCode card: its file is rewritten first when it is the current one of its
    // category, and rewritten from the stored row again when the row cannot be saved.
    Result<bool> update_category(database::DatabaseHandle& db, const Provider& provider) const override {
        const auto& variant = opencode_module_variant(provider);
        const bool current =
            TRY(database::dao::is_provider_current_in_category(db, "opencode", provider.id, variant.category));
        if (current) TRY_VOID(opencode::write_omo_config_from_provider(provider, variant));
        auto saved = database::dao::upsert_provider_row(db, "opencode", provider, database::dao::ReplaceEndpoints::No);
        if (saved) return true;
        if (current) {
            auto rollback = [&]() -> Result<void> {
                auto stored = TRY(database::dao::query_current_provider_in_category(db, "opencode", variant.category));
                if (stored) return opencode::write_omo_config_from_provider(*stored, variant);
                return opencode::write_omo_config(variant, std::nullopt);
            }();
            if (!rollback)
                core::log::live_logger(std::string(shared::kProviderLogTarget))
                    ->warn("Failed to roll back {} config after DB save error: {}", variant.display_name,
                           rollback.error().display());
        }
        return saved.error();
    }
    // ---- MCP servers ----
    static constexpr McpRow mcp_row =
        shared::direct_mcp_row<&opencode::get_opencode_config_path, &opencode::upsert_opencode_mcp_server,
                               &opencode::remove_opencode_mcp_server, &opencode::import_opencode_mcp_servers>();

    bool switches_by_category(const Provider& provider) const override { return opencode_module_is_omo(provider); }

    // The category's current mark, the chosen variant's files from the provider now current
    // there, and the other variant cleared: OpenCode loads one of the two at a time.
    Result<SwitchResult> switch_category(const app::AppState& state, const Provider& provider) const override {
        const bool slim = provider.category == "omo-slim";
        const auto& chosen = slim ? opencode::kOmoSlimVariant : opencode::kOmoVariant;
        const auto& other = slim ? opencode::kOmoVariant : opencode::kOmoSlimVariant;
        auto db = TRY(app::require_database(state));
        TRY_VOID(database::dao::mark_provider_current_in_category(*db, "opencode", provider.id, chosen.category));
        TRY_VOID(opencode::write_omo_config_for_provider(*db, chosen));
        // The other variant's leftovers are not the switch's concern once the chosen one is in.
        (void)opencode::clear_omo_config_files(other);
        return SwitchResult{};
    }

    // An OMO card leaves its category's current mark; the variant's file follows the provider
    // still current there, or loses its provider part.
    Result<void> remove_category_from_live(const app::AppState& state, const Provider& stored) const override {
        return opencode_module_remove_omo(state, stored);
    }

    Result<void> delete_category(const app::AppState& state, const Provider& stored) const override {
        return opencode_module_delete_omo(state, stored);
    }

    static constexpr StartupSteps kStartupSteps{
        .own_providers = OwnProvidersImport{"OpenCode", "live", import_opencode_live_providers},
        .category_files = import_omo_files_at_start};
    // The OMO flavours keep their snippets under "omo" and "omo-slim": their files are built
    // from the category's current provider, so a stored snippet rewrites the file at once.
    Result<void> common_config_stored(database::DatabaseHandle& db, std::string_view snippet_key) const override {
        const opencode::OmoVariant* variant = snippet_key == "omo"        ? &opencode::kOmoVariant
                                              : snippet_key == "omo-slim" ? &opencode::kOmoSlimVariant
                                                                          : nullptr;
        if (!variant) return ok();
        auto current = TRY(database::dao::query_current_provider_in_category(db, "opencode", variant->category));
        if (!current) return ok();
        return opencode::write_omo_config_from_provider(*current, *variant);
    }

  private:
    static Result<void> opencode_module_remove_omo(const app::AppState& state, const Provider& stored) {
        auto db = TRY(app::require_database(state));
        const auto& variant = opencode_module_variant(stored);
        TRY_VOID(database::dao::unmark_provider_current_in_category(*db, "opencode", stored.id, variant.category));
        auto current = TRY(database::dao::query_current_provider_in_category(*db, "opencode", variant.category));
        if (current) return opencode::write_omo_config_for_provider(*db, variant);
        return opencode::clear_omo_config_files(variant);
    }

    static Result<void> opencode_module_delete_omo(const app::AppState& state, const Provider& stored) {
        auto db = TRY(app::require_database(state));
        const auto& variant = opencode_module_variant(stored);
        const bool current =
            TRY(database::dao::is_provider_current_in_category(*db, "opencode", stored.id, variant.category));
        TRY_VOID(database::dao::delete_provider_row(*db, "opencode", stored.id));
        // What the card put into OpenCode goes with it: the variant's own files and plug-in
        // entries. The shared home file keeps every section but OpenCode's.
        if (current) return opencode::clear_omo_config_files(variant);
        return ok();
    }

  public:
    // A file session's messages are read with their part folders: a changed part is a changed session.
    static SessionRecord session_record() {
        return {.provider_id = "opencode",
                .roots = [] { return std::vector<std::filesystem::path>{opencode::opencode_storage_dir()}; },
                .scan = opencode::scan_opencode_sessions,
                .load = opencode::load_opencode_session_messages_from_files,
                .file_reads_whole_after_early = true,
                .database = {.prefix = "sqlite:",
                             .parse =
                                 [](std::string_view source) {
                                     return opencode::parse_opencode_sqlite_source(source).transform([](auto parsed) {
                                         return std::pair(std::move(parsed.db_path), std::move(parsed.session_id));
                                     });
                                 },
                             .own_database = opencode::get_opencode_db_path,
                             .label = "OpenCode database",
                             .load = opencode::load_opencode_session_messages_from_db,
                             .remove = opencode::delete_opencode_session_from_db,
                             .revision_tables = {"message", "part", "session_message", "session_v2"},
                             .cells = {{"session_message", "part"}, {"data"}}},
                .fingerprint_parts =
                    [](const std::filesystem::path& session_path) {
                        std::vector<SessionFingerprintPart> parts;
                        for (std::filesystem::path& dir : opencode::opencode_message_part_dirs(session_path))
                            parts.push_back(SessionFingerprintPart{std::move(dir), true});
                        return parts;
                    },
                .delete_file = delete_in_root<opencode::delete_opencode_session_files>};
    }
};

} // namespace

const ClientModule& opencode_module() {
    static const OpencodeModule module;
    return module;
}

} // namespace quvix::clients::opencode

namespace quvix::clients::opencode {

Result<void> remove_opencode_live_provider(const std::string& id) {
    if (!shared::live_path_present(opencode::get_opencode_config_dir())) {
        shared::provider_live_log()->debug("OpenCode config directory doesn't exist, skipping removal of '{}'", id);
        return {};
    }
    (void)TRY(remove_opencode_provider_from_config(id));
    shared::provider_live_log()->info("OpenCode provider '{}' removed from live config", id);
    return {};
}

} // namespace quvix::clients::opencode
