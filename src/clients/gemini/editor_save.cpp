/*
 * Saves one provider in a fixed order: lock, read the stored row, merge, store the row, write the
 * live files. The merge result feeds both ends, its settings going into the row and its edits into
 * the live write.
 */
#include "clients/gemini/editor_save.h"

#include "clients/gemini/gemini_apply.h"
#include "clients/gemini/gemini_editor.h"
#include "clients/shared/current_provider.h"
#include "clients/shared/provider_rows.h"
#include "database/dao/providers.h"

namespace quvix::clients::gemini {

namespace dao = database::dao;

Result<bool> save_gemini_provider_from_editor(const app::AppState& state, Provider provider,
                                              const format::toml::EditorSave& payload, clients::EditorSaveMode mode) {
    auto& db = *TRY(app::require_database(state));
    // Locked before the stored row is read, because that row is both the merge's starting point
    // and what a failed live write restores.
    auto guard = TRY(shared::settle_client_config_for_app(state, AppType::Gemini));
    auto stored = TRY(dao::query_provider_by_id(db, provider.id, "gemini"));
    const bool add = mode == clients::EditorSaveMode::Add;

    auto merge = TRY(merge_gemini_editor_settings(stored ? &stored->settingsConfig : nullptr, provider.settingsConfig,
                                                  payload.base, payload.on_conflict));
    provider.settingsConfig = merge.settings;
    // A new Gemini provider starts with the common configuration snippet turned on.
    TRY_VOID(shared::prepare_editor_save(AppType::Gemini, provider, add));

    const bool write_live = TRY(shared::is_current_provider(
        state, AppType::Gemini, add ? std::nullopt : std::optional<std::string>(provider.id)));
    TRY_VOID(dao::upsert_provider_row(db, "gemini", provider, dao::ReplaceEndpoints::No));

    std::optional<Provider> target = write_live ? std::optional<Provider>(provider) : std::nullopt;
    // Not wrapped in TRY: a failure has to reach the restore call below, and returning here would
    // leave the new row stored beside live files that were not updated.
    Result<void> written = gemini_editor_save_live(state, merge, target, add);
    return shared::restore_provider_after_live_failure(state, AppType::Gemini, provider.id, stored, std::move(written));
}

} // namespace quvix::clients::gemini
