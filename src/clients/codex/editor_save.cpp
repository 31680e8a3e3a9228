#include "clients/codex/editor_save.h"

#include <fmt/format.h>

#include "clients/codex/codex_editor.h"
#include "clients/codex/codex_live_write.h"
#include "clients/predicates.h"
#include "clients/shared/current_provider.h"
#include "clients/shared/live_commit_services.h"
#include "clients/shared/provider_rows.h"
#include "database/current_provider.h"
#include "database/dao/providers.h"
#include "live/live_engine.h"
#include "live/live_operation.h"

namespace quvix::clients::codex {

namespace dao = database::dao;
using shared::is_current_provider;
using shared::prepare_editor_save;
using shared::restore_provider_after_live_failure;
using shared::settle_client_config_for_app;

Result<bool> save_codex_provider_from_editor(const app::AppState& state, Provider provider,
                                             const format::toml::EditorSave& payload, clients::EditorSaveMode mode) {
    auto& db = *TRY(app::require_database(state));
    auto guard = TRY(settle_client_config_for_app(state, AppType::Codex));
    auto stored = TRY(dao::query_provider_by_id(db, provider.id, "codex"));

    // What the merge compares the saved text against: the stored provider, the editor's
    // draft, or (a new provider without a draft) the user's own options in the live file.
    EditorOrigin origin;
    if (stored) {
        origin = TRY(parse_codex_editor_origin(stored->settingsConfig));
    } else if (payload.draft && !payload.draft->is_null()) {
        origin = TRY(parse_codex_editor_origin(*payload.draft));
    } else {
        CodexEditorEnv env;
        env.db = &db;
        database::SharedDatabase shared = state.db;
        env.current_provider = [shared] { return database::load_current_provider(*shared, AppType::Codex); };
        origin = TRY(collect_live_user_model_options(env));
    }
    // Official by its category, or because its route is Codex's own login (the card keeps a
    // login, not a key): its login then changes only when the user changed it.
    const bool official = uses_codex_official_login(provider);
    const bool account_backed =
        quvix::clients::is_xai_oauth_provider(provider) || quvix::clients::is_github_copilot_provider(provider);
    std::optional<Json> stored_settings = stored ? std::optional<Json>(stored->settingsConfig) : std::nullopt;
    auto merge = TRY(merge_codex_editor_save(stored_settings, provider.settingsConfig, payload, origin, official,
                                             account_backed, payload.on_conflict));
    provider.settingsConfig = merge.settings;
    const bool add = mode == clients::EditorSaveMode::Add;
    TRY_VOID(prepare_editor_save(AppType::Codex, provider, add));

    const bool write_live =
        TRY(is_current_provider(state, AppType::Codex, add ? std::nullopt : std::optional<std::string>(provider.id)));
    TRY_VOID(dao::upsert_provider_row(db, "codex", provider, dao::ReplaceEndpoints::No));

    CodexWriteContext context;
    context.services = quvix::clients::shared::live_commit_services(state.db);
    context.sign_in = state.codex_oauth;
    context.engine_dir = live::quvix_data_dir();
    CodexWriteMode target = CodexEditsOnly{};
    if (write_live) target = CodexProviderWrite{stored, provider, add};
    auto written = write_codex_provider_live_op(db, context, merge, target);
    return restore_provider_after_live_failure(state, AppType::Codex, provider.id, stored, std::move(written));
}

Result<bool> update_codex_provider(const app::AppState& state, const Provider& provider,
                                   const std::optional<Provider>& previous, bool is_current) {
    auto& db = *TRY(app::require_database(state));
    if (!is_current) {
        TRY_VOID(dao::upsert_provider_row(db, "codex", provider, dao::ReplaceEndpoints::No));
        return true;
    }
    TRY_VOID(check_codex_live_plan(db, provider));
    TRY_VOID(dao::upsert_provider_row(db, "codex", provider, dao::ReplaceEndpoints::No));
    // The stored version's owned keys are replaced; "apply" never moves the current provider.
    CodexWriteContext context;
    context.services = quvix::clients::shared::live_commit_services(state.db);
    context.sign_in = state.codex_oauth;
    context.engine_dir = live::quvix_data_dir();
    auto written = write_codex_provider_live_op(db, context, format::toml::EditorMerge{},
                                                CodexProviderWrite{previous, provider, false});
    if (written) return true;
    if (live::has_unsettled_live_operation(live::quvix_data_dir(), "codex") || !previous) return written.error();
    if (auto restored = dao::upsert_provider_row(db, "codex", *previous, dao::ReplaceEndpoints::No); !restored)
        return AppError::message(fmt::format("更新 Codex 供应商失败: {}; 恢复供应商数据同时失败: {}",
                                             written.error().display(), restored.error().display()));
    return written.error();
}

} // namespace quvix::clients::codex
