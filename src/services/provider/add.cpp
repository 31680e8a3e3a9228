/*
 * Brings a new provider into an app's catalogue and, where the client calls for it, into that
 * client's live configuration. The plain entry point hands editor saves to the client's own hook
 * and passes other adds on; the next step takes the client lock, lets a client-specific service
 * take over if it has one, and otherwise runs the common add. That add prepares the provider,
 * stores its row and only then touches live files. Imports share the id check and the preparation
 * but end at the stored row.
 */
#include "services/provider/add.h"

#include "clients/registry.h"
#include "core/text/unicode.h"
#include "database/dao/official_seeds.h"
#include "database/dao/providers.h"
#include "services/provider/editor_save.h"
#include "services/provider/switch.h"
#include "services/provider/validation.h"

namespace quvix::services::provider {

namespace dao = database::dao;

// An id that is already taken passes: the row is written as an upsert, and the additive path reads
// the earlier row first.
Result<void> check_new_provider_id(const Provider& provider) {
    // A blank id names no row a later call can reach, and no key in a client's file.
    if (core::text::is_blank(provider.id)) return AppError::invalid_input("Provider id cannot be empty");
    return ok();
}

Result<void> prepare_new_provider(AppType app, Provider& provider) {
    // Normalising comes first so that validation judges the form that will be stored. When
    // validation fails, the provider may already have been changed in place.
    normalize_claude_provider_models(app, provider);
    TRY_VOID(clients::shared::validate_provider_settings_shape(app, provider));
    clients::shared::strip_redundant_usage_script_credentials(app, provider);
    // The policy overrides whatever value the caller supplied for this flag.
    if (clients::provider_workflow_of(app).policy().enables_common_config_on_add)
        clients::ensure_provider_meta(provider).commonConfigEnabled = true;
    return ok();
}

namespace {

// The common add; `client_locked`: the caller holds the client's configuration lock.
Result<bool> add_provider_common(const app::AppState& state, database::DatabaseHandle* db, AppType app,
                                 bool client_locked, Provider provider, std::optional<bool> add_to_live) {
    const auto& client = clients::client_module(app);
    const auto& live_facet = clients::provider_live_of(app);
    const auto& flow = clients::provider_workflow_of(app);
    TRY_VOID(prepare_new_provider(app, provider));
    // An unset choice counts as yes, but the client's workflow can still veto the live write.
    const bool live_flag = add_to_live.value_or(true) && flow.writes_new_provider_live(provider);
    // Set before the upsert below, so the stored row records whether its live entry is managed.
    if (client.additive()) clients::ensure_provider_meta(provider).liveConfigManaged = live_flag;
    // A client with its own save step finishes here, before this function settles the client's
    // configuration or writes a row.
    if (flow.steps().save_new_provider) return flow.steps().save_new_provider(state, provider, live_flag);

    // A client that holds its configuration lock has nothing unsettled to wait for.
    std::optional<live::mode::ClientConfigGuard> guard;
    // Declared outside the condition so that the guard lasts through the row and live writes.
    if (!client_locked) guard = TRY(clients::shared::settle_client_config_for_app(state, app));

    const std::string key(client.key());
    if (client.additive()) {
        // Must be read before the upsert, which would replace the row. It tells the live write
        // whether the provider existed and gives the restore step what to put back.
        auto previous = TRY(dao::query_provider_by_id(*db, provider.id, key));
        TRY_VOID(dao::upsert_provider_row(*db, key, provider, dao::ReplaceEndpoints::No));
        // Cards of a category switched on its own terms (Oh My OpenCode) reach their files
        // only when switched to.
        if (clients::own_category_of(flow, provider)) return true;
        if (!live_flag) return true;
        auto written = live_facet.add_live(state, provider, previous.has_value());
        return clients::shared::restore_provider_after_live_failure(state, app, provider.id, previous,
                                                                    std::move(written));
    }

    TRY_VOID(dao::upsert_provider_row(*db, key, provider, dao::ReplaceEndpoints::No));
    auto current = TRY(clients::shared::get_current_provider_for_app(state, app));
    if (current) return true;
    // Reached only when the app has no current provider; a client whose policy declines keeps just
    // the row.
    if (!flow.policy().first_provider_becomes_current) return true;
    TRY_VOID(write_switch_app_provider_live(state, app, nullptr, provider, LiveWriteMode::Switch));
    return true;
}

} // namespace

Result<bool> add_first_provider_live(const app::AppState& state, AppType app, Provider provider,
                                     std::optional<bool> add_to_live) {
    TRY_VOID(check_new_provider_id(provider));
    auto db = TRY(app::require_database(state));
    // Held until this function returns, so it covers the client's own service as well as the
    // common add. Whether a lock was obtained decides if the common add settles the configuration
    // itself.
    auto client_lock = lock_client_config_for_app(state, app);
    if (const clients::ProviderService* own = clients::provider_workflow_of(app).own_service()) {
        // A service with its own add replaces the common path entirely; one with only a check can
        // refuse the provider before that path runs.
        if (own->add_provider) return own->add_provider(state, std::move(provider), add_to_live);
        if (own->check_new_provider) TRY_VOID(own->check_new_provider(provider));
    }
    return add_provider_common(state, db, app, client_lock.has_value(), std::move(provider), add_to_live);
}

Result<bool> add_provider_for_app(const app::AppState& state, AppType app, Provider provider,
                                  std::optional<bool> add_to_live,
                                  const std::optional<format::toml::EditorSave>& editor_save) {
    TRY_VOID(check_new_provider_id(provider));
    // The payload means something only to clients with a key-field editor.
    const auto save_from_editor = clients::provider_workflow_of(app).steps().save_from_editor;
    // A payload for a client without the hook is ignored and the provider takes the plain add.
    if (editor_save && save_from_editor)
        return save_from_editor(state, std::move(provider), *editor_save, EditorSaveMode::Add);
    return add_first_provider_live(state, app, std::move(provider), add_to_live);
}

Result<bool> save_imported_provider(const app::AppState& state, AppType app, Provider provider) {
    TRY_VOID(check_new_provider_id(provider));
    auto& db = *TRY(app::require_database(state));
    TRY_VOID(prepare_new_provider(app, provider));
    // The guard is named so that it lives until the row is stored.
    auto guard = TRY(clients::shared::settle_client_config_for_app(state, app));
    TRY_VOID(dao::upsert_provider_row(db, app_type_as_str(app), provider, dao::ReplaceEndpoints::No));
    return true;
}

Result<bool> add_official_card(database::DatabaseHandle& db, std::string_view seed_id, AppType app) {
    return database::dao::ensure_official_provider_seed(db, seed_id, app);
}

} // namespace quvix::services::provider
