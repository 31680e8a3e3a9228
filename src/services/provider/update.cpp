#include "services/provider/update.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/registry.h"
#include "core/log/live_log.h"
#include "database/dao/providers.h"
#include "services/provider/editor_save.h"
#include "services/provider/switch.h"
#include "services/provider/validation.h"
#include "settings/accessors.h"

namespace quvix::services::provider {

namespace dao = database::dao;

namespace {

// An absent meta or flag is strict; only an explicit false is lenient.
bool update_strict_from(const std::optional<Provider>& row) {
    return !(row && row->meta && row->meta->liveConfigManaged == false);
}

// Applies a saved provider that is the current one of its switch app, then re-synchronises the
// app's MCP servers (a failure there heals at the next sync: logged only).
Result<void> update_apply_current_switch_provider(const app::AppState& state, const clients::ClientModule& client,
                                                  const Provider& provider, const std::optional<Provider>& stored) {
    const AppType app = client.app();
    if (clients::provider_workflow_of(app).policy().rewrites_live_on_update)
        TRY_VOID(
            write_switch_app_provider_live(state, app, stored ? &*stored : nullptr, provider, LiveWriteMode::Apply));
    if (auto synced = sync_all_mcp_to_app(state, app); !synced)
        core::log::live_logger(std::string(clients::kProviderLogTarget))
            ->warn("保存供应商后重投影 {} MCP 失败（将在下次同步时自愈）: {}", app_type_as_str(app),
                   synced.error().display());
    return ok();
}

Result<bool> update_key_changed(database::DatabaseHandle& db, const clients::ClientModule& client,
                                const std::string& target_key, Provider& provider,
                                const std::optional<Provider>& stored) {
    const AppType app = client.app();
    const std::string app_key(client.key());
    const auto& live_facet = clients::provider_live_of(app);
    if (!client.additive()) return AppError::message("Only additive-mode providers support changing provider key");
    if (!stored)
        return AppError::message(fmt::format("Original provider '{}' does not exist in app '{}'", target_key, app_key));
    if (const clients::ProviderService* own = clients::provider_workflow_of(app).own_service();
        own && own->category.check_key_change)
        TRY_VOID(own->category.check_key_change(*stored));
    const bool strict = update_strict_from(stored);
    if (TRY(live_facet.live_file_holds(target_key, strict)))
        return AppError::message("Provider key cannot be changed after the provider has been added to the app config");
    const bool new_in_live = TRY(live_facet.live_file_holds(provider.id, strict));
    auto existing = TRY(dao::query_provider_by_id(db, provider.id, app_key));
    if (existing || new_in_live)
        return AppError::message(fmt::format("Provider '{}' already exists in app '{}'", provider.id, app_key));
    clients::ensure_provider_meta(provider).liveConfigManaged = false;
    const bool was_current = settings::get_current_provider_id(app) == target_key;
    TRY_VOID(dao::upsert_provider_row(db, app_key, provider, dao::ReplaceEndpoints::No));
    TRY_VOID(dao::delete_provider_row(db, app_key, target_key));
    if (was_current) TRY_VOID(settings::set_current_provider_id(app, provider.id));
    return true;
}

} // namespace

Result<bool> is_provider_in_live_config(AppType app, const std::string& id, bool strict) {
    return clients::provider_live_of(app).live_file_holds(id, strict);
}

namespace {

// The common update; `client_locked`: the caller holds the client's configuration lock.
Result<bool> update_provider_common(const app::AppState& state, database::DatabaseHandle& db, AppType app,
                                    bool client_locked, const std::optional<std::string>& original_id,
                                    Provider provider) {
    const auto& client = clients::client_module(app);
    const auto& live_facet = clients::provider_live_of(app);
    const auto& flow = clients::provider_workflow_of(app);
    const std::string target_key = original_id.value_or(provider.id);
    const bool key_changed = target_key != provider.id;
    const std::string app_key(client.key());

    std::optional<live::mode::ClientConfigGuard> settled;
    if (!client_locked) settled = TRY(clients::shared::settle_client_config_for_app(state, app));
    auto stored = TRY(dao::query_provider_by_id(db, target_key, app_key));

    live_facet.normalize_models(provider);
    TRY_VOID(clients::shared::validate_provider_settings_shape(app, provider));
    TRY_VOID(flow.normalize_updated_settings(provider));
    clients::shared::strip_redundant_usage_script_credentials(app, provider);

    if (key_changed) return update_key_changed(db, client, target_key, provider, stored);

    if (const clients::OwnCategoryCards* category = clients::own_category_of(flow, provider))
        return category->update(db, provider);

    if (client.additive()) {
        std::optional<bool> flag = provider.meta ? provider.meta->liveConfigManaged : std::nullopt;
        if (!flag && stored && stored->meta) flag = stored->meta->liveConfigManaged;
        const bool in_live = TRY(live_facet.live_file_holds(provider.id, flag.value_or(true)));
        // A provider the client cannot take (a card without anything to write) is never managed.
        const bool managed = in_live && flow.writes_new_provider_live(provider);
        clients::ensure_provider_meta(provider).liveConfigManaged = managed;
        if (flow.steps().save_updated_provider)
            return flow.steps().save_updated_provider(state, provider, stored, managed);
        TRY_VOID(dao::upsert_provider_row(db, app_key, provider, dao::ReplaceEndpoints::No));
        if (managed) TRY_VOID(apply_provider_to_live(state, app, provider));
        return true;
    }

    auto current = TRY(clients::shared::get_current_provider_for_app(state, app));
    const bool is_current = current == provider.id;
    if (flow.steps().save_updated_provider)
        return flow.steps().save_updated_provider(state, provider, stored, is_current);
    TRY_VOID(dao::upsert_provider_row(db, app_key, provider, dao::ReplaceEndpoints::No));
    if (is_current) TRY_VOID(update_apply_current_switch_provider(state, client, provider, stored));
    return true;
}

} // namespace

Result<bool> update_provider_checked(const app::AppState& state, AppType app,
                                     const std::optional<std::string>& original_id, Provider provider) {
    auto& db = *TRY(app::require_database(state));
    auto client_lock = lock_client_config_for_app(state, app);
    if (const clients::ProviderService* own = clients::provider_workflow_of(app).own_service()) {
        if (own->update_provider) return own->update_provider(state, original_id, std::move(provider));
        if (own->check_changed_provider)
            TRY_VOID(own->check_changed_provider(state, original_id.value_or(provider.id), provider));
    }
    return update_provider_common(state, db, app, client_lock.has_value(), original_id, std::move(provider));
}

Result<bool> update_provider_for_app(const app::AppState& state, AppType app,
                                     const std::optional<std::string>& original_id, Provider provider,
                                     const std::optional<format::toml::EditorSave>& editor_save) {
    const bool id_unchanged = !original_id || *original_id == provider.id;
    // The payload means something only to clients with a key-field editor.
    const auto save_from_editor = clients::provider_workflow_of(app).steps().save_from_editor;
    if (editor_save && id_unchanged && save_from_editor)
        return save_from_editor(state, std::move(provider), *editor_save, EditorSaveMode::Update);
    return update_provider_checked(state, app, original_id, std::move(provider));
}

Result<ProviderUpdateOutcome> update_provider_reporting(const app::AppState& state, AppType app,
                                                        const std::optional<std::string>& original_id,
                                                        Provider provider,
                                                        const std::optional<format::toml::EditorSave>& editor_save) {
    auto& db = *TRY(app::require_database(state));
    const std::string app_key(app_type_as_str(app));
    const std::string id = provider.id;
    auto before = dao::query_provider_by_id(db, id, app_key);
    auto updated = update_provider_for_app(state, app, original_id, std::move(provider), editor_save);
    if (updated) return ProviderUpdateOutcome{*updated, std::nullopt};
    // A refusal comes before the first write; a row that changed all the same was saved before
    // the client's files failed.
    auto after = dao::query_provider_by_id(db, id, app_key);
    if (before && after && *after && (!*before || !(**before == **after)))
        return ProviderUpdateOutcome{true, std::move(updated).error()};
    return std::move(updated).error();
}

} // namespace quvix::services::provider
