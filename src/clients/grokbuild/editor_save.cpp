/*
 * Saves a provider edited in the form, first to the database and then to the live file. The stored
 * record is read before it is overwritten, since the merge, the live write and a restore after
 * failure all need the old state. The live step also runs for a provider that is not current,
 * because the user's edits to unmanaged entries belong to the live file.
 */
#include "clients/grokbuild/editor_save.h"

#include "clients/grokbuild/grokbuild_apply.h"
#include "clients/grokbuild/grokbuild_editor.h"
#include "clients/shared/current_provider.h"
#include "clients/shared/provider_rows.h"
#include "database/dao/providers.h"

namespace quvix::clients::grokbuild {

namespace dao = database::dao;

Result<bool> save_grokbuild_provider_from_editor(const app::AppState& state, Provider provider,
                                                 const format::toml::EditorSave& payload,
                                                 clients::EditorSaveMode mode) {
    auto& db = *TRY(app::require_database(state));
    // Held until the function returns, so reading the old record, merging and both writes happen
    // under the same guard.
    auto guard = TRY(shared::settle_client_config_for_app(state, AppType::Grokbuild));
    auto stored = TRY(dao::query_provider_by_id(db, provider.id, "grokbuild"));
    const bool add = mode == clients::EditorSaveMode::Add;

    std::optional<Json> stored_settings = stored ? std::optional<Json>(stored->settingsConfig) : std::nullopt;
    auto merge = TRY(merge_grokbuild_editor_save(stored_settings, provider.settingsConfig, payload,
                                                 provider.category == "official", payload.on_conflict));
    // From here on the record carries the merged settings; the preparation, the database row and
    // the live write all use them, not the text as submitted.
    provider.settingsConfig = merge.settings;
    TRY_VOID(shared::prepare_editor_save(AppType::Grokbuild, provider, false));

    // A new provider is asked about without an id, since it cannot be the current one yet.
    const bool write_live = TRY(shared::is_current_provider(
        state, AppType::Grokbuild, add ? std::nullopt : std::optional<std::string>(provider.id)));
    TRY_VOID(dao::upsert_provider_row(db, "grokbuild", provider, dao::ReplaceEndpoints::No));

    // No target tells the live step to apply the unmanaged edits alone and to leave the provider's
    // own fields out.
    std::optional<Provider> target = write_live ? std::optional<Provider>(provider) : std::nullopt;
    Result<void> written = grokbuild_editor_save_live(state, merge, stored, target, add);
    // The row is already changed when the live write runs, so its outcome passes through here with
    // the old record, or none for a new provider, to undo the row on failure.
    return shared::restore_provider_after_live_failure(state, AppType::Grokbuild, provider.id, stored,
                                                       std::move(written));
}

} // namespace quvix::clients::grokbuild
