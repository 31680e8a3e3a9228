#include "services/provider/add.h"

#include <fmt/format.h>

#include "database/dao/providers.h"
#include "clients/kimi/provider_settings.h"
#include "live/live_engine.h"
#include "live/live_operation.h"
#include "clients/codex/codex_live_write.h"
#include "clients/mcode/mcode_config.h"
#include "clients/predicates.h"
#include "clients/copilot/copilot_provider.h"
#include "clients/dsh/dsh_rows.h"
#include "services/provider/editor_save.h"
#include "clients/kimi/kimi_lock.h"
#include "clients/omp/omp_providers.h"
#include "clients/pi/pi_providers.h"
#include "services/provider/switch.h"
#include "services/provider/validation.h"

namespace quvix::services::provider {

namespace dao = database::dao;

namespace {

bool add_is_omo_category(const Provider& provider) {
    return provider.category == "omo" || provider.category == "omo-slim";
}

// The first Codex provider: rendered before anything is saved, written live as a switch, and
// on a failed write the catalogue is put back (unless the engine still holds the write).
Result<bool> add_first_codex_provider(const store::AppState& state, const Provider& provider) {
    TRY_VOID(live::codex::check_codex_live_plan(*state.db, provider));
    auto previous = TRY(dao::query_provider_by_id(*state.db, provider.id, "codex"));
    TRY_VOID(dao::upsert_provider_row(*state.db, "codex", provider, dao::ReplaceEndpoints::No));
    auto written = write_switch_app_provider_live(state, AppType::Codex, nullptr, provider, LiveWriteMode::Switch);
    if (written) return true;
    if (live::has_unsettled_live_operation(live::quvix_data_dir(), "codex")) return written.error();
    auto restored = previous ? dao::upsert_provider_row(*state.db, "codex", *previous, dao::ReplaceEndpoints::No)
                             : dao::delete_provider_row(*state.db, "codex", provider.id);
    if (!restored)
        return AppError::message(fmt::format("新增首个 Codex 供应商失败: {}; 恢复供应商数据同时失败: {}",
                                             written.error().display(), restored.error().display()));
    return written.error();
}

} // namespace

Result<void> prepare_new_provider(AppType app, Provider& provider) {
    normalize_claude_provider_models(app, provider);
    TRY_VOID(validate_provider_settings_shape(app, provider));
    strip_redundant_usage_script_credentials(app, provider);
    if (app == AppType::Claude || app == AppType::Codex || app == AppType::Gemini)
        ensure_provider_meta(provider).commonConfigEnabled = true;
    return ok();
}

Result<bool> add_first_provider_live(const store::AppState& state, AppType app, Provider provider,
                                     std::optional<bool> add_to_live) {
    if (!state.db) return AppError::database("数据库未打开");
    auto client_lock = lock_client_config_for_app(state, app);
    // Pi and Oh My Pi keep their files and rows together in services of their own.
    if (app == AppType::Pi) return add_pi_provider(state, std::move(provider), add_to_live.value_or(true));
    if (app == AppType::Omp) return add_omp_provider(state, std::move(provider), add_to_live.value_or(true));
    if (app == AppType::Kimi && kimi_config::is_kimi_oauth_provider_config(provider.settingsConfig))
        return AppError::invalid_input("Manage Kimi official accounts in the Authorization Center");

    TRY_VOID(prepare_new_provider(app, provider));
    bool live_flag = add_to_live.value_or(true);
    if (app == AppType::Copilot && quvix::provider::is_official_or_without_provider_block(provider)) live_flag = false;
    if (is_additive_app(app)) ensure_provider_meta(provider).liveConfigManaged = live_flag;

    const std::string key(app_type_as_str(app));
    if (app == AppType::Mcode) {
        auto previous = TRY(dao::query_provider_by_id(*state.db, provider.id, key));
        TRY_VOID(dao::upsert_provider_row(*state.db, key, provider, dao::ReplaceEndpoints::No));
        if (!live_flag) return true;
        // A new entry never replaces one already in mcode's file under the same id.
        auto written = previous ? mcode_config::upsert_mcode_provider(provider.id, provider.settingsConfig)
                                : mcode_config::add_mcode_provider(provider.id, provider.settingsConfig);
        return restore_provider_after_live_failure(state, app, provider.id, previous, std::move(written));
    }
    if (app == AppType::Kimi) {
        const auto taken = [&]() {
            return AppError::invalid_input(fmt::format("{} provider key '{}' already exists", key, provider.id));
        };
        if (TRY(dao::query_provider_by_id(*state.db, provider.id, key))) return taken();
        if (TRY(kimi_config::kimi_provider_exists(provider.id))) return taken();
        if (!live_flag) {
            TRY_VOID(dao::upsert_provider_row(*state.db, key, provider, dao::ReplaceEndpoints::No));
            return true;
        }
        // `config.toml` first, then the row; a row that cannot be saved puts the file back.
        TRY_VOID(save_kimi_provider_locked(provider.id, provider.settingsConfig, true, state, provider));
        return true;
    }
    if (app == AppType::Copilot) return add_new_copilot_provider(state, provider, live_flag);
    if (app == AppType::Dsh) return add_dsh_provider(state, provider, live_flag);

    auto guard = TRY(settle_client_config_for_app(state, app));
    if (app == AppType::Codex) {
        auto current = TRY(get_current_provider_for_app(state, app));
        if (current) {
            TRY_VOID(dao::upsert_provider_row(*state.db, key, provider, dao::ReplaceEndpoints::No));
            return true;
        }
        return add_first_codex_provider(state, provider);
    }

    if (is_additive_app(app)) {
        auto previous = TRY(dao::query_provider_by_id(*state.db, provider.id, key));
        TRY_VOID(dao::upsert_provider_row(*state.db, key, provider, dao::ReplaceEndpoints::No));
        // Oh My OpenCode cards reach their files only when switched to.
        if (app == AppType::Opencode && add_is_omo_category(provider)) return true;
        if (!live_flag) return true;
        auto written = apply_provider_to_live(state, app, provider);
        return restore_provider_after_live_failure(state, app, provider.id, previous, std::move(written));
    }

    TRY_VOID(dao::upsert_provider_row(*state.db, key, provider, dao::ReplaceEndpoints::No));
    auto current = TRY(get_current_provider_for_app(state, app));
    if (current) return true;
    // Antigravity keeps no provider in files of its own: it is saved and never made current.
    if (app == AppType::Agy) return true;
    TRY_VOID(write_switch_app_provider_live(state, app, nullptr, provider, LiveWriteMode::Switch));
    return true;
}

Result<bool> add_provider_for_app(const store::AppState& state, AppType app, Provider provider,
                                  std::optional<bool> add_to_live, const std::optional<live::EditorSave>& editor_save) {
    if (editor_save) {
        switch (app) {
        case AppType::Codex:
            return save_codex_provider_from_editor(state, std::move(provider), *editor_save, EditorSaveMode::Add);
        case AppType::Gemini:
        case AppType::Grokbuild:
            return save_gemini_grokbuild_provider_from_editor(state, app, std::move(provider), *editor_save,
                                                              EditorSaveMode::Add);
        case AppType::Claude:
            return add_claude_provider_from_editor(state, std::move(provider), *editor_save);
        default:
            break; // the payload means nothing to other apps
        }
    }
    return add_first_provider_live(state, app, std::move(provider), add_to_live);
}

Result<bool> save_imported_provider(const store::AppState& state, AppType app, Provider provider) {
    if (!state.db) return AppError::database("数据库未打开");
    TRY_VOID(prepare_new_provider(app, provider));
    auto guard = TRY(settle_client_config_for_app(state, app));
    TRY_VOID(dao::upsert_provider_row(*state.db, app_type_as_str(app), provider, dao::ReplaceEndpoints::No));
    return true;
}

} // namespace quvix::services::provider
