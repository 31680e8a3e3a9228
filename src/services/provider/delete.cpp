#include "services/provider/delete.h"

#include "clients/registry.h"
#include "database/dao/providers.h"
#include "services/provider/removal_backup.h"
#include "services/provider/switch.h"
#include "services/provider/update.h"

namespace quvix::services::provider {

namespace dao = database::dao;

// Judged by the provider the program reports as current, never by a stored flag alone: after a
// download the flags may still be another device's choice.
Result<bool> is_provider_current_for_app(const app::AppState& state, AppType app, const std::string& id) {
    auto current = TRY(clients::shared::get_current_provider_for_app(state, app));
    return current == id;
}

namespace {

// The common deletion, by the client's rule.
Result<void> delete_provider_by_rule(const app::AppState& state, database::DatabaseHandle* db,
                                     const clients::ClientModule& client, AppType app, const std::string& id) {
    const std::string key(client.key());
    const auto& live_facet = clients::provider_live_of(app);
    switch (clients::provider_workflow_of(app).delete_rule()) {
    case clients::DeleteRule::RefuseCurrent:
        if (TRY(is_provider_current_for_app(state, app, id))) return AppError::message("无法删除当前正在使用的供应商");
        return dao::delete_provider_row(*db, key, id);
    case clients::DeleteRule::RowOnly:
        return dao::delete_provider_row(*db, key, id);
    case clients::DeleteRule::LiveEntryFirst: {
        auto stored = TRY(dao::query_provider_by_id(*db, id, key));
        const bool strict = !(stored && stored->meta && stored->meta->liveConfigManaged == false);
        // The live entry goes first; a failed row deletion afterwards leaves it removed.
        if (TRY(is_provider_in_live_config(app, id, strict))) TRY_VOID(live_facet.remove_live(state, id));
        return dao::delete_provider_row(*db, key, id);
    }
    }
    return ok();
}

Result<void> delete_provider_locked(const app::AppState& state, const clients::ClientModule& client, AppType app,
                                    const std::string& id) {
    auto db = TRY(app::require_database(state));
    const auto& flow = clients::provider_workflow_of(app);
    if (const clients::ProviderService* own = flow.own_service()) {
        if (own->delete_provider) return own->delete_provider(state, id);
        if (own->category.holds) {
            auto stored = TRY(dao::query_provider_by_id(*db, id, std::string(client.key())));
            if (const clients::OwnCategoryCards* category = stored ? own->category_of(*stored) : nullptr)
                return category->delete_card(state, *stored);
        }
    }
    return delete_provider_by_rule(state, db, client, app, id);
}

} // namespace

Result<void> delete_provider_for_app(const app::AppState& state, AppType app, const std::string& id) {
    TRY(app::require_database(state));
    const auto& client = clients::client_module(app);
    auto client_lock = lock_client_config_for_app(state, app);
    // An additive client's entry leaves its file with the provider's key in it: the file
    // is copied first, as a reset copies the files it deletes.
    if (client.additive())
        return remove_with_backups(client, [&] { return delete_provider_locked(state, client, app, id); });
    return delete_provider_locked(state, client, app, id);
}

} // namespace quvix::services::provider
