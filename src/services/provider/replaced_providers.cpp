#include "services/provider/replaced_providers.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "clients/registry.h"
#include "core/log/live_log.h"
#include "database/dao/providers.h"
#include "services/provider/removal_backup.h"
#include "services/provider/switch.h"

namespace quvix::services::provider {

namespace {

std::shared_ptr<spdlog::logger> replaced_log() { return core::log::live_logger("quvix_lib::services::provider::live"); }

bool has_additive_files(const clients::ClientModule& client) {
    return client.additive() && client.provider_live() != nullptr;
}

// Written into the client's files by the program: a provider added with "not in the live
// config" stays the row's alone.
bool written_live(const Provider& provider) {
    return !(provider.meta && provider.meta->liveConfigManaged == std::optional<bool>(false));
}

} // namespace

AdditiveProvidersBefore capture_additive_providers(const app::AppState& state) {
    AdditiveProvidersBefore before;
    if (!state.db) return before;
    for (const clients::ClientModule* client : clients::clients_where(has_additive_files)) {
        auto rows = database::dao::query_providers_of_app(*state.db, client->key());
        if (!rows) {
            replaced_log()->warn("读取替换前的 {} 供应商失败，替换后不移除其配置中的条目: {}", client->log_name(),
                                 rows.error().display());
            continue;
        }
        std::vector<Provider> written;
        for (auto& [id, provider] : *rows)
            if (written_live(provider)) written.push_back(std::move(provider));
        if (!written.empty()) before.by_app.emplace_back(client->app(), std::move(written));
    }
    return before;
}

Result<void> remove_additive_providers_dropped_by_replacement(const app::AppState& state,
                                                              const AdditiveProvidersBefore& before) {
    if (before.by_app.empty()) return {};
    auto& db = *TRY(app::require_database(state));
    std::vector<std::string> failures;
    for (const auto& [app, providers] : before.by_app) {
        const clients::ClientModule& client = clients::client_module(app);
        if (!client.config_present()) continue;
        auto after = database::dao::query_providers_of_app(db, client.key());
        if (!after) {
            failures.push_back(fmt::format("{}: {}", client.key(), after.error().display()));
            continue;
        }
        const clients::ProviderLive& live = clients::provider_live_of(app);
        auto guard = lock_client_config_for_app(state, app);
        std::vector<std::string> kept;
        for (const Provider& provider : providers) {
            const bool still_stored =
                std::any_of(after->begin(), after->end(), [&](const auto& row) { return row.first == provider.id; });
            if (still_stored) continue;
            auto held = live.live_file_holds(provider.id, true);
            if (!held) {
                failures.push_back(fmt::format("{}: {}: {}", client.key(), provider.id, held.error().display()));
                continue;
            }
            if (!*held) continue;
            auto ours = live.live_file_holds_as_written(provider);
            if (!ours) {
                failures.push_back(fmt::format("{}: {}: {}", client.key(), provider.id, ours.error().display()));
                continue;
            }
            if (!*ours || !**ours) {
                replaced_log()->info("{} 中的供应商 '{}' 不能确认是程序写入时的样子，数据库替换后保留不动",
                                     client.log_name(), provider.id);
                kept.push_back(provider.id);
                continue;
            }
            auto removed = remove_with_backups(client, [&] { return live.remove_live(state, provider.id); });
            if (!removed) {
                failures.push_back(fmt::format("{}: {}: {}", client.key(), provider.id, removed.error().display()));
                continue;
            }
            replaced_log()->info("数据库替换后从 {} 移除供应商 '{}'", client.log_name(), provider.id);
        }
        if (!kept.empty())
            failures.push_back(fmt::format("{}: providers no longer stored but kept in its config, to be imported "
                                           "again at the next start unless removed there: {}",
                                           client.key(), fmt::join(kept, ", ")));
    }
    if (failures.empty()) return {};
    return AppError::message(fmt::format("部分供应商未能从应用配置中移除: {}", fmt::join(failures, "; ")));
}

} // namespace quvix::services::provider
