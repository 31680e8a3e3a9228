/*
 * Takes a snapshot of the provider each client uses, compares two such snapshots, and brings the
 * database's current flags in line with the clients. A snapshot holds plain copies of id and name,
 * so one taken earlier stays readable after the database it came from is replaced.
 * current_provider_changes works on two snapshots alone, matched by app, while the flag alignment
 * reads the database as it stands and needs no snapshot.
 */
#include "services/provider/current_changes.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "clients/registry.h"
#include "clients/shared/current_provider.h"
#include "core/log/logging.h"
#include "database/dao/providers.h"

namespace quvix::services::provider {

std::vector<ClientCurrentProvider> current_providers_of_clients(const app::AppState& state) {
    std::vector<ClientCurrentProvider> out;
    // No database gives an empty list here, whereas align_current_flags_with_clients fails in that
    // case.
    if (!state.db) return out;
    for (const clients::ClientModule* client : clients::all_client_modules()) {
        if (client->additive() || !client->provider_workflow() || !client->config_present()) continue;
        auto current = clients::shared::load_current_provider_record(state, client->app());
        if (!current) {
            core::log::log_target("quvix_lib::services::provider::live")
                ->warn("读取 {} 的当前供应商失败: {}", client->log_name(), current.error().display());
            continue;
        }
        ClientCurrentProvider entry{client->app(), std::nullopt, {}};
        // A client without a provider still gets an entry with an empty id, so that a later move
        // from none to some provider can be matched and reported.
        if (*current) {
            entry.id = (*current)->id;
            entry.name = (*current)->name;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

Result<void> align_current_flags_with_clients(const app::AppState& state) {
    auto db = TRY(app::require_database(state));
    std::vector<std::string> failures;
    for (const clients::ClientModule* client : clients::all_client_modules()) {
        if (client->additive() || !client->provider_workflow()) continue;
        // The lambda gives each TRY a place to return to: a failure ends this client's turn and
        // the loop goes on with the next.
        auto aligned = [&]() -> Result<void> {
            const std::string key(client->key());
            // The settings' id while its row exists, else the first flagged row: what the page shows.
            auto current = TRY(clients::shared::get_current_provider_for_app(state, client->app()));
            if (!current) return {};
            const auto flagged = TRY(database::dao::query_current_provider_ids(*db, key));
            // The whole list is compared: with a current and both a and b flagged, the write still
            // runs so that b loses its flag.
            if (flagged == std::vector<std::string>{*current}) return {};
            return database::dao::mark_provider_current(*db, key, *current);
        }();
        if (!aligned) failures.push_back(fmt::format("{}: {}", client->key(), aligned.error().display()));
    }
    if (failures.empty()) return {};
    return AppError::message(fmt::format("当前供应商标记更新失败: {}", fmt::join(failures, "; ")));
}

Json current_provider_changes(const std::vector<ClientCurrentProvider>& before,
                              const std::vector<ClientCurrentProvider>& after) {
    auto id_or_null = [](const ClientCurrentProvider& c) { return c.id ? Json(*c.id) : Json(nullptr); };
    auto name_or_null = [](const ClientCurrentProvider& c) { return c.id ? Json(c.name) : Json(nullptr); };
    Json changes = Json::array();
    for (const ClientCurrentProvider& now : after) {
        for (const ClientCurrentProvider& was : before) {
            // Only ids decide, so a renamed provider is no change; an app found in one list alone
            // yields nothing.
            if (was.app != now.app || was.id == now.id) continue;
            changes.push_back(Json{{"app", app_type_as_str(now.app)},
                                   {"providerId", id_or_null(now)},
                                   {"providerName", name_or_null(now)},
                                   {"previousProviderId", id_or_null(was)},
                                   {"previousProviderName", name_or_null(was)}});
        }
    }
    return changes;
}

} // namespace quvix::services::provider
