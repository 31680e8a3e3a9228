#include "services/provider/import.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "clients/agy/agy_config.h"
#include "clients/copilot/paths.h"
#include "clients/codex/codex_auth.h"
#include "clients/codex/codex_config.h"
#include "clients/shared/common_config/extract.h"
#include "clients/shared/common_config/legacy.h"
#include "config/atomic_write.h"
#include "clients/claude/paths.h"
#include "clients/copilot/copilot_live.h"
#include "database/dao/official_seeds.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "clients/gemini/gemini_env.h"
#include "clients/gemini/paths.h"
#include "clients/grokbuild/config_file.h"
#include "core/log/live_log.h"
#include "settings/accessors.h"

namespace quvix::services::provider {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kImportPlaceholder = "RJDSB_TDPZOWF";
constexpr std::string_view kCopilotCliWebsite = "https://github.com/features/copilot/cli";

AppError import_no_database() { return AppError::database("数据库未打开"); }

bool import_file_present(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

Result<Json> import_read_claude() {
    fs::path path = config::resolve_claude_settings_path();
    if (!import_file_present(path))
        return AppError::localized("claude.live.missing", "Claude Code 配置文件不存在",
                                   "Claude settings file is missing");
    Json settings = TRY(config::load_json_value_file(path));
    backfill_claude_default_model_env(settings);
    return settings;
}

Result<Json> import_read_gemini() {
    if (!import_file_present(gemini_config::get_gemini_env_path()))
        return AppError::localized("gemini.live.missing", "Gemini 配置文件不存在",
                                   "Gemini configuration file is missing");
    auto pairs = TRY(gemini_config::read_gemini_env_file());
    Json converted = gemini_config::gemini_env_to_settings_json(pairs);
    Json env = Json::object();
    if (converted.is_object())
        if (auto found = converted.find("env"); found != converted.end()) env = *found;
    Json config = Json::object();
    fs::path settings_path = gemini_config::get_gemini_settings_path();
    if (import_file_present(settings_path)) config = TRY(config::load_json_value_file(settings_path));
    Json out = Json::object();
    out["env"] = std::move(env);
    out["config"] = std::move(config);
    return out;
}

Result<Json> import_read_grokbuild() {
    Json settings = TRY(grokbuild_config::read_grok_build_live_config());
    std::string text;
    if (settings.is_object())
        if (auto config = settings.find("config"); config != settings.end() && config->is_string())
            text = config->get<std::string>();
    TRY_VOID(grokbuild_config::validate_grok_build_config(text));
    TRY_VOID(grokbuild_config::strip_grok_build_mcp_sections(settings));
    return settings;
}

std::string import_codex_category(const Json& settings) {
    const Json* auth = nullptr;
    std::optional<std::string> config_text;
    if (settings.is_object()) {
        if (auto found = settings.find("auth"); found != settings.end()) auth = &*found;
        if (auto found = settings.find("config"); found != settings.end() && found->is_string())
            config_text = found->get<std::string>();
    }
    if (!config_text) config_text = std::string();
    bool has_key = codex_config::extract_codex_api_key(auth, config_text).has_value();
    bool has_credential = auth && codex_config::codex_auth_json_has_any_credential(*auth);
    return !has_key && has_credential ? "official" : "custom";
}

AppError import_claude_desktop_refused() {
    return AppError::localized(
        "claude_desktop.import_unsupported",
        "Claude Desktop 3P 配置不能通过通用导入读取，请使用“从 Claude 导入兼容供应商”。",
        "Claude Desktop 3P config cannot be imported through the generic import flow. Use 'Import compatible "
        "providers from Claude' instead.");
}

// The live settings to import; none when the client holds nothing worth importing.
Result<std::optional<Json>> import_read_live(AppType app) {
    switch (app) {
    case AppType::Claude:
        return std::optional<Json>(TRY(import_read_claude()));
    case AppType::ClaudeDesktop:
        // Its 3P configuration maps onto several providers; it has an import of its own.
        return import_claude_desktop_refused();
    case AppType::Codex:
        return std::optional<Json>(TRY(codex_config::read_codex_live_config()));
    case AppType::Gemini:
        return std::optional<Json>(TRY(import_read_gemini()));
    case AppType::Grokbuild:
        return std::optional<Json>(TRY(import_read_grokbuild()));
    case AppType::Agy: {
        // The client's file never holds a key or endpoint: only a model makes it worth a card.
        Json settings = TRY(agy_config::read_agy_live_config());
        if (!agy_config::agy_settings_has_provider_values(settings)) return std::optional<Json>();
        return std::optional<Json>(std::move(settings));
    }
    case AppType::Copilot:
        // Nothing to import while the CLI has no settings file at all.
        if (!import_file_present(client_paths::get_copilot_home_dir() / "settings.json")) return std::optional<Json>();
        {
            Json live = TRY(copilot_config::read_copilot_live_config());
            // A CLI on GitHub's own default model has nothing to import.
            if (!copilot_config::copilot_env_model_is_set(live)) return std::optional<Json>();
            return std::optional<Json>(std::move(live));
        }
    default:
        // The additive clients never reach here: their files hold several providers at once.
        return std::optional<Json>();
    }
}

void import_log_seed_failure(std::string_view target, std::string_view text, const AppError& error) {
    live::live_logger(std::string(target))->warn(fmt::runtime(text), error.display());
}

} // namespace

bool value_contains_rjdsb_tdpzowf(const Json& value) {
    // Own stack: imported settings may nest as deep as the user's file does.
    std::vector<const Json*> pending{&value};
    while (!pending.empty()) {
        const Json* current = pending.back();
        pending.pop_back();
        if (current->is_string()) {
            if (current->get_ref<const std::string&>().find(kImportPlaceholder) != std::string::npos) return true;
        } else if (current->is_structured()) {
            for (const Json& child : *current) pending.push_back(&child);
        }
    }
    return false;
}

bool backfill_claude_default_model_env(Json& settings) {
    if (!settings.is_object()) return false;
    auto env = settings.find("env");
    if (env == settings.end() || !env->is_object()) return false;
    // Copies, not pointers: adding members moves the object's storage.
    auto source = [&](const char* key) -> std::optional<Json> {
        auto found = env->find(key);
        if (found == env->end() || !found->is_string()) return std::nullopt;
        return *found;
    };
    const std::optional<Json> small_fast = source("ANTHROPIC_SMALL_FAST_MODEL");
    const std::optional<Json> main_model = source("ANTHROPIC_MODEL");
    struct Fill {
        const char* key;
        const std::optional<Json>& from;
    };
    const Fill fills[] = {{"ANTHROPIC_DEFAULT_HAIKU_MODEL", small_fast ? small_fast : main_model},
                          {"ANTHROPIC_DEFAULT_SONNET_MODEL", main_model},
                          {"ANTHROPIC_DEFAULT_OPUS_MODEL", main_model}};
    bool changed = false;
    for (const auto& fill : fills) {
        if (!fill.from || env->contains(fill.key)) continue;
        (*env)[fill.key] = *fill.from;
        changed = true;
    }
    return changed;
}

Result<bool> should_import_live_config(const store::AppState& state, AppType app) {
    if (is_additive_app(app) && app != AppType::Copilot) return false;
    if (!state.db) return import_no_database();
    // Any row at all, official seeds included: at start-up a client the user has already met
    // here is left as it is.
    return !TRY(database::dao::app_has_providers(*state.db, app_type_as_str(app)));
}

Result<bool> import_live_config_as_default_provider(const store::AppState& state, AppType app) {
    // The additive clients keep their providers in their own files and have imports of their
    // own; the Copilot CLI holds one model at a time and is imported here.
    if (is_additive_app(app) && app != AppType::Copilot) return false;
    if (!state.db) return import_no_database();
    const std::string app_key(app_type_as_str(app));
    // The built-in official cards do not count: a client that only has them still gets its
    // own configuration as a card.
    if (TRY(database::dao::app_has_non_official_providers(*state.db, app_key))) return false;

    auto live = TRY(import_read_live(app));
    if (!live) return false;
    if (value_contains_rjdsb_tdpzowf(*live))
        return AppError::message(
            "Legacy local forwarding credentials cannot be imported; configure the website URL and API key.");

    Provider provider;
    provider.id = "default";
    provider.name = "default";
    switch (app) {
    case AppType::Codex:
        provider.category = import_codex_category(*live);
        break;
    case AppType::Agy:
        // Antigravity signs in with the user's Google account: its own configuration is the
        // official one.
        provider.category = "official";
        break;
    case AppType::Copilot:
        provider.name = "GitHub Copilot";
        provider.category = "official";
        provider.websiteUrl = std::string(kCopilotCliWebsite);
        provider.icon = "githubcopilot";
        break;
    default:
        provider.category = "custom";
        break;
    }
    provider.settingsConfig = std::move(*live);
    TRY_VOID(database::dao::upsert_provider_row(*state.db, app_key, provider, database::dao::ReplaceEndpoints::No));
    // The CLI's current provider is the one its own settings name, never a stored mark.
    if (app == AppType::Copilot) return true;
    TRY_VOID(database::dao::mark_provider_current(*state.db, app_key, provider.id));
    TRY_VOID(settings::set_current_provider_id(app, provider.id));

    if (app == AppType::Grokbuild)
        if (auto seeded = database::dao::ensure_official_provider_seed(*state.db, "grokbuild-official", app); !seeded)
            import_log_seed_failure("quvix_lib::services::provider::live",
                                    "Failed to ensure grokbuild-official seed after import: {}", seeded.error());
    return true;
}

Result<bool> import_default_config_command(const store::AppState& state, AppType app) {
    if (!state.db) return import_no_database();
    const std::string app_key(app_type_as_str(app));
    if (app == AppType::Grokbuild) {
        auto live = grokbuild_config::read_grok_build_live_config();
        bool vendor_default = false;
        if (live) {
            auto config = live->is_object() ? live->find("config") : live->end();
            vendor_default = !live->is_object() || config == live->end() || !config->is_string() ||
                             grokbuild_config::grok_build_config_has_no_models(config->get_ref<const std::string&>());
        }
        if (vendor_default) {
            TRY(database::dao::ensure_official_provider_seed(*state.db, "grokbuild-official", app));
            TRY_VOID(database::dao::mark_provider_current(*state.db, app_key, "grokbuild-official"));
            TRY_VOID(settings::set_current_provider_id(app, std::string("grokbuild-official")));
            return true;
        }
        if (auto seeded = database::dao::ensure_official_provider_seed(*state.db, "grokbuild-official", app); !seeded)
            import_log_seed_failure("quvix_lib::commands::provider",
                                    "Failed to ensure grokbuild-official seed during import: {}", seeded.error());
    }

    if (!TRY(import_live_config_as_default_provider(state, app))) return false;

    if (TRY(database::dao::is_common_config_snippet_unset(*state.db, app_key))) {
        // The snippet is a convenience: an import that cannot derive one still succeeds.
        auto snippet = common_config::extract_common_config_snippet_from_current_provider(*state.db, app);
        if (snippet && !snippet->empty() && *snippet != "{}")
            if (database::dao::write_common_config_snippet(*state.db, app_key, *snippet))
                (void)database::dao::write_common_config_cleared_flag(*state.db, app_key, false);
    }
    TRY_VOID(common_config::get_common_config_snippet_for_app(*state.db, app));
    return true;
}

} // namespace quvix::services::provider
