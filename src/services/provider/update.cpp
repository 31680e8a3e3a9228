#include "services/provider/update.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/codex/codex_config.h"
#include "clients/claude/claude_apply.h"
#include "services/provider/live_providers.h"
#include "clients/opencode/omo_config.h"
#include "clients/opencode/omo_service.h"
#include "clients/copilot/copilot_live.h"
#include "database/dao/providers.h"
#include "clients/dsh/dsh_providers.h"
#include "clients/hermes/hermes_providers.h"
#include "clients/kimi/provider_settings.h"
#include "live/live_engine.h"
#include "core/log/live_log.h"
#include "live/live_operation.h"
#include "clients/claude/claude_editor.h"
#include "clients/codex/codex_live_write.h"
#include "clients/mcode/mcode_config.h"
#include "clients/omp/omp_models.h"
#include "clients/openclaw/openclaw_providers.h"
#include "clients/opencode/provider_entries.h"
#include "clients/pi/pi_models.h"
#include "clients/predicates.h"
#include "clients/copilot/copilot_provider.h"
#include "clients/dsh/dsh_rows.h"
#include "services/provider/editor_save.h"
#include "clients/kimi/kimi_lock.h"
#include "clients/omp/omp_providers.h"
#include "clients/pi/pi_providers.h"
#include "services/provider/switch.h"
#include "services/provider/validation.h"
#include "settings/accessors.h"

namespace quvix::services::provider {

namespace dao = database::dao;

namespace {

bool update_is_omo_category(const std::optional<std::string>& category) {
    return category == "omo" || category == "omo-slim";
}

bool update_is_switch_app(AppType app) { return !is_additive_app(app); }

// An absent meta or flag is strict; only an explicit false is lenient.
bool update_strict_from(const std::optional<Provider>& row) {
    return !(row && row->meta && row->meta->liveConfigManaged == false);
}

// Applies a saved provider that is the current one of its switch app, then re-synchronises the
// app's MCP servers (a failure there heals at the next sync: logged only).
Result<void> update_apply_current_switch_provider(const store::AppState& state, AppType app, const Provider& provider,
                                                  const std::optional<Provider>& stored) {
    if (app != AppType::Agy)
        TRY_VOID(
            write_switch_app_provider_live(state, app, stored ? &*stored : nullptr, provider, LiveWriteMode::Apply));
    if (auto synced = sync_all_mcp_to_app(state, app); !synced)
        live::live_logger(std::string(kProviderLogTarget))
            ->warn("保存供应商后重投影 {} MCP 失败（将在下次同步时自愈）: {}", app_type_as_str(app),
                   synced.error().display());
    return ok();
}

Result<bool> update_key_changed(const store::AppState& state, AppType app, const std::string& target_key,
                                Provider& provider, const std::optional<Provider>& stored) {
    const std::string app_key(app_type_as_str(app));
    if (update_is_switch_app(app))
        return AppError::message("Only additive-mode providers support changing provider key");
    if (!stored)
        return AppError::message(fmt::format("Original provider '{}' does not exist in app '{}'", target_key, app_key));
    if (app == AppType::Opencode && update_is_omo_category(stored->category))
        return AppError::message("Provider key cannot be changed for OMO/OMO Slim providers");
    const bool strict = update_strict_from(stored);
    if (TRY(is_provider_in_live_config(app, target_key, strict)))
        return AppError::message("Provider key cannot be changed after the provider has been added to the app config");
    const bool new_in_live = TRY(is_provider_in_live_config(app, provider.id, strict));
    auto existing = TRY(dao::query_provider_by_id(*state.db, provider.id, app_key));
    if (existing || new_in_live)
        return AppError::message(fmt::format("Provider '{}' already exists in app '{}'", provider.id, app_key));
    ensure_provider_meta(provider).liveConfigManaged = false;
    const bool was_current = settings::get_current_provider_id(app) == target_key;
    TRY_VOID(dao::upsert_provider_row(*state.db, app_key, provider, dao::ReplaceEndpoints::No));
    TRY_VOID(dao::delete_provider_row(*state.db, app_key, target_key));
    if (was_current) TRY_VOID(settings::set_current_provider_id(app, provider.id));
    return true;
}

// An Oh My OpenCode card: its file is rewritten first when it is the current one of its
// category, and rewritten from the stored row again when the row cannot be saved.
Result<bool> update_omo_provider(const store::AppState& state, const Provider& provider) {
    const auto& variant = provider.category == "omo-slim" ? common_config::kOmoSlimVariant : common_config::kOmoVariant;
    const bool current =
        TRY(dao::is_provider_current_in_category(*state.db, "opencode", provider.id, variant.category));
    if (current) TRY_VOID(common_config::write_omo_config_from_provider(provider, variant));
    auto saved = dao::upsert_provider_row(*state.db, "opencode", provider, dao::ReplaceEndpoints::No);
    if (saved) return true;
    if (current) {
        auto rollback = [&]() -> Result<void> {
            auto stored = TRY(dao::query_current_provider_in_category(*state.db, "opencode", variant.category));
            if (stored) return common_config::write_omo_config_from_provider(*stored, variant);
            return common_config::write_omo_config(variant, std::nullopt);
        }();
        if (!rollback)
            live::live_logger(std::string(kProviderLogTarget))
                ->warn("Failed to roll back {} config after DB save error: {}", variant.display_name,
                       rollback.error().display());
    }
    return saved.error();
}

// A card bound to a signed-in Kimi account keeps its account block whatever the editor sent;
// an ordinary card cannot become one by editing, and an account card's key cannot change.
Result<void> update_kimi_account_guard(const store::AppState& state, const std::string& key, Provider& provider) {
    Json live = TRY(kimi_config::read_kimi_live_config());
    std::optional<Json> stored_block;
    auto block_of = [](const Json& settings) {
        auto found = settings.find("provider");
        return found == settings.end() ? Json(nullptr) : *found;
    };
    if (auto entry = live.find(key); entry != live.end()) {
        if (kimi_config::is_kimi_oauth_provider_config(*entry)) stored_block = block_of(*entry);
    } else {
        auto row = TRY(dao::query_provider_by_id(*state.db, key, "kimi"));
        if (row && kimi_config::is_kimi_oauth_provider_config(row->settingsConfig))
            stored_block = block_of(row->settingsConfig);
    }
    if (!stored_block) {
        if (kimi_config::is_kimi_oauth_provider_config(provider.settingsConfig))
            return AppError::invalid_input("Manage Kimi official accounts in the Authorization Center");
        return ok();
    }
    if (key != provider.id) return AppError::invalid_input("Kimi official account keys cannot be changed");
    if (provider.settingsConfig.is_null()) provider.settingsConfig = Json::object();
    if (!provider.settingsConfig.is_object()) return validate_provider_settings_shape(AppType::Kimi, provider);
    provider.settingsConfig["provider"] = std::move(*stored_block);
    return ok();
}

} // namespace

Result<bool> is_provider_in_live_config(AppType app, const std::string& id, bool strict) {
    if (update_is_switch_app(app)) return false;
    if (app == AppType::Opencode) {
        auto entries = opencode_config::list_opencode_live_provider_entries();
        // A file that cannot be read stops a strict test; a lenient one counts it as absent.
        if (!entries) return strict ? Result<bool>(std::unexpected(entries.error())) : Result<bool>(false);
        for (const auto& entry : *entries)
            if (entry.id == id) return true;
        return false;
    }
    if (app == AppType::Openclaw) {
        auto providers = openclaw_config::read_openclaw_live_providers();
        if (!providers) {
            if (strict) return std::unexpected(std::move(providers).error());
            return false;
        }
        return providers->contains(id);
    }
    if (app == AppType::Mcode) {
        auto present = mcode_config::mcode_provider_exists(id);
        // A lenient test does not let an unreadable file stop work on a provider it does not hold.
        if (!present && !strict) return false;
        return present;
    }
    if (app == AppType::Dsh) {
        auto providers = dsh_config::read_dsh_live_providers();
        if (!providers) return strict ? Result<bool>(std::unexpected(providers.error())) : Result<bool>(false);
        return providers->contains(id);
    }
    if (app == AppType::Hermes) {
        // A file that cannot be read answers the strict test with its error; the lenient
        // test counts the provider as absent.
        auto found = hermes_config::find_hermes_provider_by_key(id);
        if (!found) return strict ? Result<bool>(std::unexpected(found.error())) : Result<bool>(false);
        return found->has_value();
    }
    if (app == AppType::Kimi) {
        auto present = kimi_config::kimi_provider_exists(id);
        if (!present && !strict) return false;
        return present;
    }
    if (app == AppType::Copilot) {
        auto present = copilot_config::copilot_provider_exists(id);
        if (!present && !strict) return false;
        return present;
    }
    if (app == AppType::Pi || app == AppType::Omp) {
        auto entries = app == AppType::Pi ? pi_config::read_pi_live_entries() : omp_config::read_omp_live_providers();
        if (!entries) return strict ? Result<bool>(std::unexpected(entries.error())) : Result<bool>(false);
        return entries->contains(id);
    }
    // Reading the additive clients' own files needs their client modules, not in this build:
    // a strict test reports that, a lenient one counts the provider as not in the file.
    if (strict) return client_not_supported_yet(app);
    return false;
}

Result<bool> update_codex_provider(const store::AppState& state, const Provider& provider,
                                   const std::optional<Provider>& previous, bool is_current) {
    if (!is_current) {
        TRY_VOID(dao::upsert_provider_row(*state.db, "codex", provider, dao::ReplaceEndpoints::No));
        return true;
    }
    TRY_VOID(live::codex::check_codex_live_plan(*state.db, provider));
    TRY_VOID(dao::upsert_provider_row(*state.db, "codex", provider, dao::ReplaceEndpoints::No));
    auto written = write_switch_app_provider_live(state, AppType::Codex, previous ? &*previous : nullptr, provider,
                                                  LiveWriteMode::Apply);
    if (written) return true;
    if (live::has_unsettled_live_operation(live::quvix_data_dir(), "codex") || !previous) return written.error();
    if (auto restored = dao::upsert_provider_row(*state.db, "codex", *previous, dao::ReplaceEndpoints::No); !restored)
        return AppError::message(fmt::format("更新 Codex 供应商失败: {}; 恢复供应商数据同时失败: {}",
                                             written.error().display(), restored.error().display()));
    return written.error();
}

Result<bool> update_claude_provider_from_editor(const store::AppState& state, Provider provider,
                                                const live::EditorSave& payload) {
    if (!state.db) return store::database_not_open();
    auto guard = TRY(settle_client_config_for_app(state, AppType::Claude));
    auto stored = TRY(dao::query_provider_by_id(*state.db, provider.id, "claude"));
    normalize_claude_provider_models(AppType::Claude, provider);
    auto merge = TRY(live::claude::merge_claude_editor_settings(stored ? &stored->settingsConfig : nullptr,
                                                                provider.settingsConfig, payload));
    provider.settingsConfig = merge.settings;
    TRY_VOID(validate_provider_settings_shape(AppType::Claude, provider));
    strip_redundant_usage_script_credentials(AppType::Claude, provider);
    const bool current = TRY(is_current_provider(state, AppType::Claude, provider.id));
    TRY_VOID(dao::upsert_provider_row(*state.db, "claude", provider, dao::ReplaceEndpoints::No));
    auto mode = current ? live::claude::ClaudeLiveMode::Apply : live::claude::ClaudeLiveMode::EditsOnly;
    auto written = live::claude::claude_editor_save_live(state, merge, payload.on_conflict, provider, stored, mode);
    return restore_provider_after_live_failure(state, AppType::Claude, provider.id, stored, std::move(written));
}

Result<bool> update_provider_checked(const store::AppState& state, AppType app,
                                     const std::optional<std::string>& original_id, Provider provider) {
    if (!state.db) return store::database_not_open();
    auto client_lock = lock_client_config_for_app(state, app);
    if (app == AppType::Kimi) TRY_VOID(update_kimi_account_guard(state, original_id.value_or(provider.id), provider));
    // Pi and Oh My Pi keep their files and rows together in services of their own.
    if (app == AppType::Pi) return update_pi_provider(state, original_id, std::move(provider));
    if (app == AppType::Omp) return update_omp_provider(state, original_id, std::move(provider));

    const std::string target_key = original_id.value_or(provider.id);
    const bool key_changed = target_key != provider.id;
    const std::string app_key(app_type_as_str(app));

    std::optional<mode::ClientConfigGuard> settled;
    if (!client_lock) settled = TRY(settle_client_config_for_app(state, app));
    auto stored = TRY(dao::query_provider_by_id(*state.db, target_key, app_key));

    normalize_claude_provider_models(app, provider);
    TRY_VOID(validate_provider_settings_shape(app, provider));
    if (app == AppType::Codex && provider.category == quvix::provider::kOfficialCategory)
        // An official Codex card drops the block older versions generated for the official route.
        TRY_VOID(codex_config::normalize_codex_provider_config(provider.settingsConfig));
    strip_redundant_usage_script_credentials(app, provider);

    if (key_changed) return update_key_changed(state, app, target_key, provider, stored);

    if (app == AppType::Opencode && update_is_omo_category(provider.category))
        return update_omo_provider(state, provider);

    if (is_additive_app(app)) {
        std::optional<bool> flag = provider.meta ? provider.meta->liveConfigManaged : std::nullopt;
        if (!flag && stored && stored->meta) flag = stored->meta->liveConfigManaged;
        const bool in_live = TRY(is_provider_in_live_config(app, provider.id, flag.value_or(true)));
        bool managed = in_live;
        if (app == AppType::Copilot && quvix::provider::is_official_or_without_provider_block(provider))
            managed = false;
        ensure_provider_meta(provider).liveConfigManaged = managed;
        if (app == AppType::Mcode && managed) {
            // The row first, then the file; a refused file write puts the old row back.
            TRY_VOID(dao::upsert_provider_row(*state.db, app_key, provider, dao::ReplaceEndpoints::No));
            auto written = mcode_config::upsert_mcode_provider(provider.id, provider.settingsConfig);
            return restore_provider_after_live_failure(state, app, provider.id, stored, std::move(written));
        }
        if (app == AppType::Kimi) {
            // The writer saves the row together with `config.toml` and puts the file back
            // when the row cannot be saved.
            if (!managed)
                TRY_VOID(dao::upsert_provider_row(*state.db, app_key, provider, dao::ReplaceEndpoints::No));
            else
                TRY_VOID(save_kimi_provider_locked(provider.id, provider.settingsConfig, false, state, provider));
            return true;
        }
        if (app == AppType::Copilot) return save_copilot_provider_and_write_client(state, provider, managed, false);
        if (app == AppType::Dsh && managed) {
            TRY_VOID(save_dsh_provider_live(state, provider, false));
            return true;
        }
        TRY_VOID(dao::upsert_provider_row(*state.db, app_key, provider, dao::ReplaceEndpoints::No));
        if (managed) TRY_VOID(apply_provider_to_live(state, app, provider));
        return true;
    }

    auto current = TRY(get_current_provider_for_app(state, app));
    const bool is_current = current == provider.id;
    if (app == AppType::Codex) return update_codex_provider(state, provider, stored, is_current);
    TRY_VOID(dao::upsert_provider_row(*state.db, app_key, provider, dao::ReplaceEndpoints::No));
    if (is_current) TRY_VOID(update_apply_current_switch_provider(state, app, provider, stored));
    return true;
}

Result<bool> update_provider_for_app(const store::AppState& state, AppType app,
                                     const std::optional<std::string>& original_id, Provider provider,
                                     const std::optional<live::EditorSave>& editor_save) {
    const bool id_unchanged = !original_id || *original_id == provider.id;
    if (editor_save && id_unchanged) {
        switch (app) {
        case AppType::Codex:
            return save_codex_provider_from_editor(state, std::move(provider), *editor_save, EditorSaveMode::Update);
        case AppType::Gemini:
        case AppType::Grokbuild:
            return save_gemini_grokbuild_provider_from_editor(state, app, std::move(provider), *editor_save,
                                                              EditorSaveMode::Update);
        case AppType::Claude:
            return update_claude_provider_from_editor(state, std::move(provider), *editor_save);
        default:
            break;
        }
    }
    return update_provider_checked(state, app, original_id, std::move(provider));
}

} // namespace quvix::services::provider
