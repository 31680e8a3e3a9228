#include "clients/codex/live_provider.h"

#include <system_error>

#include <fmt/format.h>

#include "clients/codex/codex_auth.h"
#include "clients/codex/codex_config.h"
#include "clients/codex/codex_live_write.h"
#include "clients/codex/history/migrations.h"
#include "clients/codex/history/state_db.h"
#include "clients/codex/login_stash.h"
#include "clients/codex/managed_auth.h"
#include "clients/codex/model_catalog.h"
#include "clients/predicates.h"
#include "clients/shared/current_provider.h"
#include "clients/shared/live_commit_services.h"
#include "clients/shared/module_support.h"
#include "config/paths.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "database/dao/providers.h"
#include "live/live_engine.h"
#include "live/live_operation.h"
#include "settings/accessors.h"

namespace quvix::clients::codex {

namespace {

// Whether `auth.json` holds only what the provider itself writes there: its own file as it was
// taken over, or its own API key and no sign-in.
bool codex_auth_is_providers_own(const Provider& provider, const std::filesystem::path& auth_path) {
    auto bytes = live::read_file_if_exists(core::text::path_to_utf8(auth_path));
    if (!bytes || !*bytes) return false;
    if (user_codex_auth_file_text(provider.settingsConfig) == **bytes) return true;
    auto file = parse_json(**bytes);
    if (!file || !codex_auth_is_api_key_only(*file)) return false;
    Json own = Json::object();
    if (provider.settingsConfig.is_object())
        if (auto auth = provider.settingsConfig.find("auth"); auth != provider.settingsConfig.end()) own = *auth;
    auto own_key = get_codex_auth_openai_api_key(own);
    return own_key && get_codex_auth_openai_api_key(*file) == own_key;
}

// The first Codex provider: rendered before anything is saved, written live as a switch,
// and on a failed write the catalogue is put back (unless the engine still holds the write).
Result<bool> add_first_codex_provider(const app::AppState& state, database::DatabaseHandle& db,
                                      const Provider& provider) {
    namespace dao = database::dao;
    TRY_VOID(check_codex_live_plan(db, provider));
    auto previous = TRY(dao::query_provider_by_id(db, provider.id, "codex"));
    TRY_VOID(dao::upsert_provider_row(db, "codex", provider, dao::ReplaceEndpoints::No));
    auto written = write_codex_live(state, nullptr, provider, LiveWriteMode::Switch);
    if (written) return true;
    if (live::has_unsettled_live_operation(live::quvix_data_dir(), "codex")) return written.error();
    auto restored = previous ? dao::upsert_provider_row(db, "codex", *previous, dao::ReplaceEndpoints::No)
                             : dao::delete_provider_row(db, "codex", provider.id);
    if (!restored)
        return AppError::message(fmt::format("新增首个 Codex 供应商失败: {}; 恢复供应商数据同时失败: {}",
                                             written.error().display(), restored.error().display()));
    return written.error();
}

} // namespace

std::vector<std::filesystem::path> codex_live_file_paths() {
    return {get_codex_config_toml_path(), get_codex_auth_json_path(), get_codex_model_catalog_path(),
            get_codex_managed_auth_marker_path(), codex_login_stash_path(config::resolve_app_config_dir())};
}

Result<Json> read_codex_live_settings() {
    Json value = TRY(read_codex_live_config());
    // The catalog only adds to the value: a catalog that cannot be read is left out.
    auto catalog = read_codex_live_model_catalog();
    if (catalog && *catalog && value.is_object()) value["modelCatalog"] = std::move(**catalog);
    return value;
}

Result<std::optional<Json>> read_codex_live_for_import() {
    CodexLiveFiles files = TRY(read_codex_live_files());
    // What a switch back needs to give the user's own files back as they were.
    Json kept = Json::object();
    if (files.auth_text) kept[kCodexUserAuthFile] = std::move(*files.auth_text);
    if (files.live.is_object()) files.live[kCodexUserFilesMember] = std::move(kept);
    return std::optional<Json>(std::move(files.live));
}

std::optional<ResetFiles> codex_reset_files() {
    return ResetFiles{"codex-official", {get_codex_config_toml_path(), get_codex_model_catalog_path()}};
}

bool codex_reads_environment_variable(std::string_view name) { return name.starts_with("OPENAI"); }

Result<void> validate_codex_provider(const Provider& provider) {
    const Json& s = provider.settingsConfig;
    if (!s.is_object()) return shared::settings_not_object_error("codex", "Codex");
    auto auth = s.find("auth");
    if (auth == s.end())
        return AppError::localized("provider.codex.auth.missing", fmt::format("供应商 {} 缺少 auth 配置", provider.id),
                                   fmt::format("Provider {} is missing auth configuration", provider.id));
    if (!auth->is_object())
        return AppError::localized("provider.codex.auth.not_object",
                                   fmt::format("供应商 {} 的 auth 配置必须是 JSON 对象", provider.id),
                                   fmt::format("Provider {} auth configuration must be a JSON object", provider.id));
    auto config = s.find("config");
    if (config == s.end() || config->is_null()) return ok();
    if (!config->is_string())
        return AppError::localized("provider.codex.config.invalid_type", "Codex config 字段必须是字符串",
                                   "Codex config field must be a string");
    return validate_codex_config_toml_text(config->get_ref<const std::string&>());
}

void describe_imported_codex_default(Provider& provider) {
    const Json& settings = provider.settingsConfig;
    const Json* auth = nullptr;
    std::optional<std::string> config_text;
    if (settings.is_object()) {
        if (auto found = settings.find("auth"); found != settings.end()) auth = &*found;
        if (auto found = settings.find("config"); found != settings.end() && found->is_string())
            config_text = found->get<std::string>();
    }
    if (!config_text) config_text = std::string();
    bool has_key = extract_codex_api_key(auth, config_text).has_value();
    bool has_credential = auth && codex_auth_json_has_any_credential(*auth);
    provider.category = !has_key && has_credential ? "official" : "custom";
}

bool codex_counts_as_official(const Provider& provider) {
    if (provider.category == std::optional<std::string>("official")) return true;
    return uses_codex_official_login(provider);
}

Result<void> write_codex_live(const app::AppState& state, const Provider* previous, const Provider& provider,
                              LiveWriteMode mode) {
    auto db = TRY(app::require_database(state));
    std::optional<Provider> previous_copy = previous ? std::optional<Provider>(*previous) : std::nullopt;
    CodexWriteContext context;
    context.services = shared::live_commit_services(state.db);
    context.sign_in = state.codex_oauth;
    context.engine_dir = live::quvix_data_dir();
    return write_codex_provider_live_op(*db, context, format::toml::EditorMerge{},
                                        CodexProviderWrite{previous_copy, provider, mode == LiveWriteMode::Switch});
}

// Codex holds no configuration lock of its own: its unfinished live operation is settled
// first, as the common add does.
Result<bool> save_new_codex_provider(const app::AppState& state, const Provider& provider, bool) {
    auto settled = TRY(shared::settle_client_config_for_app(state, AppType::Codex));
    auto db = TRY(app::require_database(state));
    auto current = TRY(shared::get_current_provider_for_app(state, AppType::Codex));
    if (current) {
        TRY_VOID(database::dao::upsert_provider_row(*db, "codex", provider, database::dao::ReplaceEndpoints::No));
        return true;
    }
    return add_first_codex_provider(state, *db, provider);
}

// A provider whose key Codex reads from auth.json brought that file back itself: it is the
// user's own, not a login left behind.
void warn_codex_auth_left_after_switch(const Provider& provider, SwitchResult& result) {
    if (uses_codex_official_login(provider)) return;
    if (settings::is_codex_official_auth_preserved_on_switch()) return;
    const std::filesystem::path auth_path = get_codex_auth_json_path();
    std::error_code ec;
    auto status = std::filesystem::status(auth_path, ec);
    if (ec || !std::filesystem::exists(status)) return;
    if (codex_auth_is_providers_own(provider, auth_path)) return;
    core::log::live_logger(std::string(kProviderLogTarget))
        ->warn("Codex auth.json still present after a preservation-off third-party switch");
    result.warnings.push_back("codex_auth_cleanup_failed");
}

std::optional<std::string> codex_history_bucket() {
    auto text = read_codex_config_toml_text();
    if (!text) return std::nullopt;
    return history::read_codex_model_provider(*text);
}

// Threads stay in the `model_provider` bucket they were written under: a switch that moves
// between the built-in buckets tells how many stay behind, unless the histories are unified.
// A failure to read the bucket after the switch only leaves the hint out.
void codex_history_hint(const std::optional<std::string>& before, SwitchResult& result) {
    if (!before) return;
    auto after_text = read_codex_config_toml_text();
    if (!after_text) return;
    if (auto split = history::compute_codex_history_split(before, *after_text))
        result.codexHistorySplit = std::move(*split);
}

Result<HistoryUnifyOutcome> unify_codex_official_history() {
    auto outcome = TRY(history::run_codex_official_history_unify_migration());
    return HistoryUnifyOutcome{outcome.migrated_jsonl_files, outcome.migrated_state_rows, outcome.skip_reason};
}

} // namespace quvix::clients::codex
