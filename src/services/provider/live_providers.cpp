#include "services/provider/live_providers.h"

#include <functional>

#include <fmt/format.h>

#include "clients/codex/codex_config.h"
#include "clients/registry.h"
#include "clients/codex/history/migrations.h"
#include "clients/codex/history/state_db.h"
#include "clients/copilot/copilot_live.h"
#include "clients/copilot/copilot_providers_write.h"
#include "clients/dsh/dsh_providers.h"
#include "clients/dsh/dsh_rows.h"
#include "clients/kimi/kimi_lock.h"
#include "clients/kimi/official_accounts.h"
#include "clients/kimi/provider_settings.h"
#include "clients/mcode/mcode_config.h"
#include "clients/omp/omp_providers.h"
#include "clients/opencode/omo_config.h"
#include "clients/pi/pi_providers.h"
#include "clients/predicates.h"
#include "core/log/live_log.h"
#include "services/provider/live_settings.h"
#include "services/provider/removal_backup.h"
#include "services/provider/resync.h"
#include "settings/accessors.h"

namespace quvix::services::provider {

namespace {

std::shared_ptr<spdlog::logger> live_providers_log() { return live::live_logger(std::string(kProviderLogTarget)); }

bool live_providers_is_history_bucket(std::string_view bucket) { return bucket == "openai" || bucket == "custom"; }

std::optional<std::string> live_providers_codex_bucket() {
    auto text = codex_config::read_codex_config_toml_text();
    if (!text) return std::nullopt;
    return codex_history::read_codex_model_provider(*text);
}

} // namespace

Result<SwitchResult> switch_provider_command(const store::AppState& state, AppType app, const std::string& id) {
    // The bucket before the switch; a failure here only leaves the hint out.
    std::optional<std::string> before;
    if (app == AppType::Codex) before = live_providers_codex_bucket();
    SwitchResult result = TRY(switch_provider_for_app(state, app, id));
    if (app != AppType::Codex || settings::is_unify_codex_session_history_enabled() || !before) return result;
    auto after_text = codex_config::read_codex_config_toml_text();
    if (!after_text) return result;
    auto after = codex_history::read_codex_model_provider(*after_text);
    if (!after || *after == *before || !live_providers_is_history_bucket(*before) ||
        !live_providers_is_history_bucket(*after))
        return result;
    auto threads =
        codex_history::count_codex_threads_for_provider(codex_config::get_codex_config_dir(), *after_text, *before);
    if (threads && *threads > 0) result.codexHistorySplit = CodexHistorySplit{*before, *after, *threads};
    return result;
}

// ---- current provider and lists ------------------------------------------------------------------

Result<std::string> current_provider_id_for_app(const store::AppState& state, AppType app) {
    switch (app) {
    case AppType::Claude:
    case AppType::ClaudeDesktop:
    case AppType::Codex:
    case AppType::Gemini:
    case AppType::Grokbuild:
    case AppType::Agy: {
        auto id = TRY(get_current_provider_for_app(state, app));
        return id.value_or("");
    }
    case AppType::Kimi: {
        // Kimi's current provider is the one behind its default model in `config.toml`; the
        // managed group deploys under one fixed id, which stands for the group's card.
        std::string id = TRY(kimi_config::get_current_kimi_provider_id());
        if (id != "quvix-kimi") return id;
        auto current = TRY(load_current_provider_record(state, app));
        if (current && current->meta && current->meta->providerType == "quvix_group") return current->id;
        return id;
    }
    case AppType::Copilot: {
        // A file of the CLI that cannot be read means "no current provider" to the page.
        auto id = copilot_config::current_copilot_provider_id();
        if (!id) {
            live_providers_log()->warn("读取 GitHub Copilot CLI 默认模型失败: {}", id.error().display());
            return std::string();
        }
        return id->value_or("");
    }
    default: {
        auto current = TRY(load_current_provider_record(state, app));
        if (current && current->meta && current->meta->providerType == "quvix_group") return current->id;
        return std::string();
    }
    }
}

Result<bool> is_current_provider(const store::AppState& state, AppType app, const std::optional<std::string>& id) {
    auto current = TRY(get_current_provider_for_app(state, app));
    if (id) return current && *current == *id;
    return !current.has_value();
}

namespace {

// The stored providers brought in line with the client's own file: entries only in the file
// join the list, every provider's settings and name follow its live entry, and the membership
// flag records whether the file holds it.
Result<ProviderList> live_providers_refresh_from_live(const store::AppState& state, const std::string& app_key,
                                                      const Json& live,
                                                      const std::function<void(Provider&)>& normalize = {}) {
    auto stored = TRY(database::dao::query_providers_of_app(*state.db, app_key));
    auto live_name = [](const Json& entry) -> std::optional<std::string> {
        if (!entry.is_object()) return std::nullopt;
        auto name = entry.find("name");
        if (name == entry.end() || !name->is_string()) return std::nullopt;
        return name->get<std::string>();
    };
    for (auto it = live.begin(); it != live.end(); ++it) {
        bool known = false;
        for (const auto& [id, provider] : stored)
            if (id == it.key()) known = true;
        if (known) continue;
        Provider added;
        added.id = it.key();
        added.name = live_name(it.value()).value_or(it.key());
        added.settingsConfig = it.value();
        stored.emplace_back(it.key(), std::move(added));
    }
    for (auto& [id, provider] : stored) {
        auto entry = live.find(id);
        const bool in_live = entry != live.end();
        if (in_live) {
            if (auto name = live_name(*entry)) provider.name = *name;
            provider.settingsConfig = *entry;
        }
        ensure_provider_meta(provider).liveConfigManaged = in_live;
        if (normalize) normalize(provider);
        TRY_VOID(database::dao::upsert_provider_row(*state.db, app_key, provider, database::dao::ReplaceEndpoints::No));
    }
    return stored;
}

// The stored Copilot providers brought in line with providers.json. A file that cannot be
// read leaves the list as stored; a row is written only when its settings or membership
// changed.
Result<ProviderList> live_providers_refresh_copilot(const store::AppState& state) {
    auto stored = TRY(database::dao::query_providers_of_app(*state.db, "copilot"));
    auto live = copilot_config::copilot_settings_by_provider();
    if (!live) {
        live_providers_log()->warn("Could not refresh Copilot providers.json: {}", live.error().display());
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
        if (provider.category != quvix::provider::kOfficialCategory)
            if (auto normal = copilot_config::normalize_copilot_provider_settings(provider.settingsConfig))
                provider.settingsConfig = std::move(*normal);
        bool in_live = false;
        auto entry = live->find(id);
        if (!quvix::provider::is_official_or_without_provider_block(provider) && entry != live->end()) {
            auto member = [&](const char* key) {
                auto found = entry->find(key);
                return found == entry->end() ? Json(nullptr) : *found;
            };
            provider.settingsConfig["provider"] = member("provider");
            provider.settingsConfig["models"] = member("models");
            in_live = true;
        }
        ensure_provider_meta(provider).liveConfigManaged = in_live;
        if (provider.settingsConfig == before && was_live == static_cast<int>(in_live)) continue;
        TRY_VOID(
            database::dao::upsert_provider_row(*state.db, "copilot", provider, database::dao::ReplaceEndpoints::No));
    }
    return stored;
}

} // namespace

Result<ProviderList> collect_live_provider_ids(const store::AppState& state, AppType app) {
    auto client_lock = lock_client_config_for_app(state, app);
    if (!state.db) return store::database_not_open();
    const std::string app_key(app_type_as_str(app));
    switch (app) {
    case AppType::Mcode:
        return live_providers_refresh_from_live(state, app_key, TRY(mcode_config::read_mcode_live_config()));
    case AppType::Kimi:
        // Account labels live in the Kimi sign-in's store, which this build does not keep:
        // official cards are named from their ids.
        return live_providers_refresh_from_live(
            state, app_key, TRY(kimi_config::read_kimi_live_config()),
            [](Provider& provider) { kimi_config::normalize_kimi_official_provider_record(provider, std::nullopt); });
    case AppType::Dsh:
        // Profiles created since the last write (a new `headless` patch, say) are filled
        // first, so the list below reflects what every profile now holds.
        if (auto synced = resync_hooks().sync_dsh_harness_profiles(state); !synced)
            live_providers_log()->warn("Initializing DeepSeek Harness profiles failed: {}", synced.error().display());
        return live_providers_refresh_from_live(state, app_key, TRY(dsh_config::read_dsh_live_providers()));
    case AppType::Copilot:
        return live_providers_refresh_copilot(state);
    case AppType::Pi:
        return list_pi_providers_synced(state);
    case AppType::Omp:
        return list_omp_providers_synced(state);
    default:
        return database::dao::query_providers_of_app(*state.db, app_key);
    }
}

Result<void> add_provider_to_live(const store::AppState& state, AppType app, const std::string& id) {
    auto client_lock = lock_client_config_for_app(state, app);
    if (app == AppType::Kimi) {
        if (!state.db) return store::database_not_open();
        auto stored = TRY(database::dao::query_provider_by_id(*state.db, id, "kimi"));
        if (!stored) return provider_not_found_error(id);
        TRY_VOID(resolve_kimi_provider_credentials(stored->settingsConfig));
        ensure_provider_meta(*stored).liveConfigManaged = true;
        return add_kimi_provider_locked(id, stored->settingsConfig, state, *stored);
    }
    if (app == AppType::Copilot) return apply_copilot_provider_to_live(state, id);
    return AppError::invalid_input(fmt::format("{} adds providers through switch", app_type_as_str(app)));
}

namespace {

// Step 3 of a removal: the stored row (if any) is no longer in the live file.
Result<void> live_providers_mark_removed(const store::AppState& state, AppType app, const std::string& id) {
    const std::string app_key(app_type_as_str(app));
    auto stored = TRY(database::dao::query_provider_by_id(*state.db, id, app_key));
    if (!stored) return {};
    ensure_provider_meta(*stored).liveConfigManaged = false;
    return database::dao::upsert_provider_row(*state.db, app_key, *stored, database::dao::ReplaceEndpoints::No);
}

} // namespace

Result<void> remove_provider_from_live(const store::AppState& state, AppType app, const std::string& id) {
    const auto& client = clients::client_module(app);
    auto client_lock = lock_client_config_for_app(state, app);
    if (!client.additive())
        return AppError::message(fmt::format("App {} does not support remove from live config", app_type_as_str(app)));
    TRY(store::require_database(state));
    return remove_with_backups(client, [&]() -> Result<void> {
        if (auto own = client.remove_from_live_by_itself(state, id)) return std::move(*own);
        if (auto own = client.remove_category_from_live(state, id)) return std::move(*own);
        TRY_VOID(remove_provider_from_app_live(state, app, id));
        return live_providers_mark_removed(state, app, id);
    });
}

} // namespace quvix::services::provider
