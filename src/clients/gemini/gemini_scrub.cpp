#include "clients/gemini/gemini_scrub.h"

#include <exception>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/gemini/gemini_env.h"
#include "clients/shared/common_config/containment.h"
#include "clients/shared/common_config/extract.h"
#include "core/log/logging.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"

namespace quvix::clients::gemini {

namespace {

constexpr std::string_view kGeminiScrubLogTarget = "quvix_lib::services::provider";
constexpr std::string_view kGeminiScrubApp = "gemini";

Result<void> gemini_scrub_mark_done(database::DatabaseHandle& db) {
    return database::dao::write_setting(db, kGeminiScrubDoneKey, "true");
}

} // namespace

Result<void> scrub_gemini_common_config_credentials(const app::AppState& state) {
    auto& db = *TRY(app::require_database(state));
    auto log = core::log::log_target(kGeminiScrubLogTarget);

    // A flag that cannot be read is no reason to skip the clean-up: running it again is safe.
    if (auto done = database::dao::read_bool_setting(db, kGeminiScrubDoneKey); done && *done) return {};

    auto snippet_text = TRY(database::dao::read_common_config_snippet(db, kGeminiScrubApp));
    if (!snippet_text) return gemini_scrub_mark_done(db);
    auto parsed = parse_json(*snippet_text);
    // A snippet that does not read as an object is not ours to repair; the user sees it as is.
    if (!parsed || !parsed->is_object()) return gemini_scrub_mark_done(db);

    Json removed = Json::object();
    Json kept = Json::object();
    std::vector<std::string> removed_names;
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        if (shared::common_config::is_secret_like_key(it.key())) {
            removed[it.key()] = it.value();
            removed_names.push_back(it.key());
        } else {
            kept[it.key()] = it.value();
        }
    }
    if (removed_names.empty()) return gemini_scrub_mark_done(db);

    log->warn("检测到 {} 个凭据键残留在 Gemini 通用配置片段中，开始一次性清理", removed_names.size());
    std::string removed_text;
    try {
        removed_text = to_json_compact(removed);
    } catch (const std::exception& e) {
        // Text that is not UTF-8 cannot be written as JSON; the snippet is left as it was.
        return AppError::message(std::string("Serialization failed: ") + e.what());
    }

    // Each provider loses only the entries whose value equals the snippet's: a key the user
    // typed into one provider by hand differs from the shared one and stays.
    auto providers = TRY(database::dao::query_providers_of_app(db, kGeminiScrubApp));
    std::vector<Provider> changed;
    for (auto& [id, provider] : providers) {
        auto stripped =
            shared::common_config::strip_codex_common_config(AppType::Gemini, provider.settingsConfig, removed_text);
        if (!stripped) {
            log->warn("清理供应商 '{}' 的泄漏凭据失败: {}", id, stripped.error().display());
            continue;
        }
        if (*stripped == provider.settingsConfig) continue;
        provider.settingsConfig = std::move(*stripped);
        changed.push_back(std::move(provider));
    }

    // The record of the first successful run stays: a later run after a failure may see less.
    Json audit = Json::object();
    audit["removedFromSnippet"] = removed_names;
    Json ids = Json::array();
    for (const auto& provider : changed) ids.push_back(provider.id);
    audit["providers"] = std::move(ids);
    if (!TRY(database::dao::read_setting(db, kGeminiScrubAuditKey)))
        TRY_VOID(database::dao::write_setting(db, kGeminiScrubAuditKey, to_json_compact(audit)));

    for (const auto& provider : changed) {
        TRY_VOID(
            database::dao::upsert_provider_row(db, kGeminiScrubApp, provider, database::dao::ReplaceEndpoints::No));
        log->info("已从 Gemini 供应商 '{}' 中清除泄漏的共享凭据", provider.id);
    }

    // Only text values can have been written into `.env`; other values are not looked for.
    gemini::GeminiEnvMap env_entries;
    for (auto it = removed.begin(); it != removed.end(); ++it)
        if (it->is_string()) env_entries[it.key()] = it->get<std::string>();
    if (TRY(gemini::remove_gemini_env_entries(env_entries))) log->info("已从 ~/.gemini/.env 中清除泄漏的共享凭据");

    TRY_VOID(database::dao::write_common_config_snippet(
        db, kGeminiScrubApp, kept.empty() ? std::nullopt : std::optional<std::string>(to_json_pretty(kept))));
    TRY_VOID(gemini_scrub_mark_done(db));
    log->info("Gemini 通用配置凭据清理完成");
    return {};
}

} // namespace quvix::clients::gemini
