/*
 * Serves the provider page by routing each request through the client registry to the steps the
 * app's client supplies. Listing, adding and removing take the client's configuration lock before
 * they touch the live file or the database. Removal goes furthest: it takes a provider out of the
 * live configuration and then records that in the stored row, in that order.
 */
#include "services/provider/live_providers.h"

#include <fmt/format.h>

#include "clients/registry.h"
#include "core/log/live_log.h"
#include "services/provider/live_settings.h"
#include "services/provider/removal_backup.h"
#include "services/provider/resync.h"

namespace quvix::services::provider {

namespace {

std::shared_ptr<spdlog::logger> live_providers_log() {
    return core::log::live_logger(std::string(clients::kProviderLogTarget));
}

// Step 3 of a removal: the stored row (if any) is no longer in the live file.
Result<void> live_providers_mark_removed(database::DatabaseHandle& db, AppType app, const std::string& id) {
    // A provider with no stored row has nothing to record, so that case is a success. Otherwise
    // the whole row is loaded, one flag is cleared and the row is written back, which keeps its
    // other fields.
    const std::string app_key(app_type_as_str(app));
    auto stored = TRY(database::dao::query_provider_by_id(db, id, app_key));
    if (!stored) return {};
    clients::ensure_provider_meta(*stored).liveConfigManaged = false;
    return database::dao::upsert_provider_row(db, app_key, *stored, database::dao::ReplaceEndpoints::No);
}

} // namespace

Result<clients::SwitchResult> switch_provider_command(const app::AppState& state, AppType app, const std::string& id) {
    // A client that tells what a switch changed beyond its files notes them before it runs; a
    // failure there only leaves the hint out.
    const clients::ProviderSteps& steps = clients::provider_workflow_of(app).steps();
    // Stays empty when the client has no step before the switch; the later hint step receives it
    // either way, and runs only if the switch succeeded.
    std::optional<std::string> note;
    if (steps.note_before_switch) note = steps.note_before_switch();
    auto result = switch_provider_for_app(state, app, id);
    if (result && steps.hint_after_switch) steps.hint_after_switch(note, *result);
    return result;
}

// ---- current provider and lists ------------------------------------------------------------------

Result<std::string> current_provider_id_for_app(const app::AppState& state, AppType app) {
    return clients::provider_workflow_of(app).current_provider_for_page(state);
}

Result<ProviderList> collect_live_provider_ids(const app::AppState& state, AppType app) {
    const auto& client = clients::client_module(app);
    const auto& flow = clients::provider_workflow_of(app);
    // Held until the function returns, so filling the profiles and reading the list happen under
    // one hold of the lock.
    auto client_lock = lock_client_config_for_app(state, app);
    auto& db = *TRY(app::require_database(state));
    // Failing to fill the profiles is only logged; the list is still read and returned.
    if (flow.policy().fills_profiles_before_listing)
        if (auto filled = fill_client_profiles(state, app); !filled)
            live_providers_log()->warn("Initializing {} profiles failed: {}", client.label(), filled.error().display());
    return flow.list_providers(state, db);
}

Result<void> add_provider_to_live(const app::AppState& state, AppType app, const std::string& id) {
    auto client_lock = lock_client_config_for_app(state, app);
    return clients::provider_workflow_of(app).add_stored_to_live(state, id);
}

Result<void> remove_provider_from_live(const app::AppState& state, AppType app, const std::string& id) {
    const auto& client = clients::client_module(app);
    const auto& flow = clients::provider_workflow_of(app);
    auto client_lock = lock_client_config_for_app(state, app);
    // Refused before the database is opened or a backup is begun: only additive clients keep
    // several providers side by side in their live file.
    if (!client.additive())
        return AppError::message(fmt::format("App {} does not support remove from live config", app_type_as_str(app)));
    auto& db = *TRY(app::require_database(state));
    const clients::ProviderService* own = flow.own_service();
    return remove_with_backups(client, [&]() -> Result<void> {
        // A client with a removal of its own replaces all the steps below, including the update of
        // the stored row.
        if (own && own->remove_from_live) return own->remove_from_live(state, id);
        if (own && own->category.holds) {
            // Only the stored row tells whether the card belongs to a category. Without a row,
            // `category` is null and the general removal below runs.
            auto stored = TRY(database::dao::query_provider_by_id(db, id, std::string(client.key())));
            // A card switched by its category leaves its own files, not the client's; it is out
            // of the live configuration all the same.
            if (const clients::OwnCategoryCards* category = stored ? own->category_of(*stored) : nullptr) {
                TRY_VOID(category->remove_from_live(state, *stored));
                return live_providers_mark_removed(db, app, id);
            }
        }
        // A failure here returns before the row is marked, so a provider still in the live file is
        // not recorded as removed.
        TRY_VOID(remove_provider_from_app_live(state, app, id));
        return live_providers_mark_removed(db, app, id);
    });
}

Result<std::optional<Provider>> stored_provider(database::DatabaseHandle& db, AppType app, std::string_view id) {
    return database::dao::query_provider_by_id(db, id, app_type_as_str(app));
}

} // namespace quvix::services::provider
