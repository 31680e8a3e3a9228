#include "services/settings_save.h"

#include <mutex>

#include <spdlog/spdlog.h>

#include "app/application.h"
#include "core/codec/json.h"
#include "core/log/logging.h"
#include "settings/accessors.h"
#include "settings/store.h"

namespace quvix::services {

namespace {

std::shared_ptr<spdlog::logger> settings_logger() { return core::log::log_target("quvix_lib::commands::settings"); }

std::mutex g_hooks_mutex;
SettingsSaveHooks g_hooks;

// The payload of `codex-unify-migration-finished`: both counts and `error` always written,
// the error null when the run completed.
struct UnifyFinished {
    std::uint64_t migrated_state_rows = 0;
    std::uint64_t migrated_jsonl_files = 0;
    std::optional<std::string> error;
};

Json unify_finished_payload(const UnifyFinished& finished) {
    static const core::codec::RecordCodec<UnifyFinished> codec = [] {
        core::codec::RecordCodec<UnifyFinished> c("CodexUnifyMigrationFinished");
        c.required("migratedStateRows", &UnifyFinished::migrated_state_rows)
            .required("migratedJsonlFiles", &UnifyFinished::migrated_jsonl_files)
            .optional("error", &UnifyFinished::error);
        return c;
    }();
    return codec.write(finished);
}

} // namespace

void set_settings_save_hooks(SettingsSaveHooks hooks) {
    std::lock_guard lock(g_hooks_mutex);
    g_hooks = std::move(hooks);
}

SettingsSaveHooks settings_save_hooks() {
    std::lock_guard lock(g_hooks_mutex);
    return g_hooks;
}

settings::AppSettings merge_settings_for_save(settings::AppSettings a, const settings::AppSettings& stored) {
    // The page never sees the secrets, so an empty one means "unchanged", never "clear".
    if (!a.webdav_sync)
        a.webdav_sync = stored.webdav_sync;
    else if (stored.webdav_sync && a.webdav_sync->password.empty() && !stored.webdav_sync->password.empty())
        a.webdav_sync->password = stored.webdav_sync->password;
    if (!a.s3_sync)
        a.s3_sync = stored.s3_sync;
    else if (stored.s3_sync && a.s3_sync->secret_access_key.empty() && !stored.s3_sync->secret_access_key.empty())
        a.s3_sync->secret_access_key = stored.s3_sync->secret_access_key;
    a.local_migrations = stored.local_migrations;
    a.lightweight_mode = stored.lightweight_mode;
    return a;
}

void run_codex_unify_migration_task(app::Application& app) {
    auto hooks = settings_save_hooks();
    Result<CodexUnifyOutcome> result = CodexUnifyOutcome{0, 0, "history migration is not available in this build"};
    if (hooks.run_codex_official_history_unify_migration)
        result = hooks.run_codex_official_history_unify_migration(app);
    Json payload;
    if (result) {
        if (result->skip_reason) {
            settings_logger()->debug("○ Codex official history unify migration skipped: {}", *result->skip_reason);
            return;
        }
        settings_logger()->info("✓ Codex official history unify migration completed: jsonl_files={}, state_rows={}",
                                result->migrated_jsonl_files, result->migrated_state_rows);
        payload = unify_finished_payload({result->migrated_state_rows, result->migrated_jsonl_files, std::nullopt});
    } else {
        std::string text = result.error().display();
        settings_logger()->warn("✗ Codex official history unify migration failed: {}", text);
        payload = unify_finished_payload({0, 0, text});
    }
    try {
        app.events().emit("codex-unify-migration-finished", payload);
    } catch (const std::exception& e) {
        settings_logger()->warn("发送 Codex 统一迁移完成事件失败: {}", e.what());
    }
}

Result<bool> save_settings(app::Application& app, const settings::AppSettings& argument) {
    settings::AppSettings old = settings::read_settings_snapshot();
    settings::AppSettings merged = merge_settings_for_save(argument, old);
    const bool tray_changed = merged.native_tray_menu != old.native_tray_menu;
    const bool unify_changed = merged.unify_codex_session_history != old.unify_codex_session_history;
    const bool unify_on = merged.unify_codex_session_history;
    TRY_VOID(settings::update_settings(std::move(merged)));

    auto hooks = settings_save_hooks();
    if (tray_changed && hooks.apply_tray_menu_mode) hooks.apply_tray_menu_mode(app);

    if (unify_changed) {
        Result<void> rewritten =
            hooks.reapply_official_codex_provider
                ? hooks.reapply_official_codex_provider(app)
                : Result<void>(AppError::message("Codex live configuration writer is not available in this build"));
        if (!rewritten) {
            std::string cause = rewritten.error().display();
            settings_logger()->warn("统一 Codex 会话历史开关变更后重写 live 配置失败，回滚设置: {}", cause);
            if (auto rolled_back = settings::update_settings(old); !rolled_back)
                settings_logger()->error("回滚统一会话开关设置失败: {}", rolled_back.error().display());
            return AppError::message("统一 Codex 会话历史开关未生效（live 配置重写失败）: " + cause);
        }
        if (unify_on) {
            app.blocking().submit([&app] { run_codex_unify_migration_task(app); });
        } else {
            if (auto r = settings::clear_codex_official_history_unify_marker(); !r)
                settings_logger()->warn("清除统一会话迁移标记失败: {}", r.error().display());
            if (auto r = settings::clear_unify_codex_migrate_existing(); !r)
                settings_logger()->warn("清除统一会话迁移意愿失败: {}", r.error().display());
        }
    }
    return true;
}

} // namespace quvix::services
