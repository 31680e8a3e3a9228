/*
 * Replaces the local Skills folder and then the database with a downloaded snapshot. The old
 * folder is first copied to a work directory and the SQL import comes last, so that a failed
 * import can be answered by putting the copy back. The Skills write lock and the quiet of the
 * source's automatic sync are held until the end, that rollback included.
 */
#include "services/cloud_sync/apply_snapshot.h"

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "database/sql_dump.h"
#include "database/sync_notify.h"
#include "live/live_engine.h"
#include "services/cloud_sync/skills_archive.h"
#include "services/cloud_sync/snapshot.h"
#include "services/skill/store.h"
#include "settings/accessors.h"

namespace quvix::services::cloud_sync {

namespace fs = std::filesystem;

namespace {

// Owns the work directory the copy lies in, so the copy goes with this value unless the directory
// is released first. `had_skills` false means there was no folder to copy; a copy that failed
// never gets this far.
struct SkillsBackup {
    SyncWorkDir dir;
    fs::path backup_path;
    fs::path skills_dir;
    bool had_skills = false;
};

// `existed`: whether the Skills folder was there before this apply resolved it (resolving makes
// an empty one); a folder that was not there is not put back after a failed import.
Result<SkillsBackup> backup_skills_dir(const fs::path& skills_dir, bool existed) {
    auto dir = TRY(
        SyncWorkDir::create("创建 skills 备份临时目录失败", "Failed to create temporary directory for skills backup"));
    SkillsBackup backup{std::move(dir), {}, skills_dir, false};
    backup.backup_path = backup.dir.path() / "skills-backup";
    std::error_code ec;
    if (existed && fs::exists(skills_dir, ec)) {
        TRY_VOID(copy_dir_tree(skills_dir, backup.backup_path));
        backup.had_skills = true;
    }
    return backup;
}

AppError restore_skills_after_failed_import(SkillsBackup& backup, AppError import_error) {
    // Released before the attempt, so that the copy outlives `backup` whatever comes of it:
    // success removes the directory explicitly, failure leaves it in place, as the message below
    // gives its path to the user.
    const fs::path kept = backup.dir.release();
    std::optional<fs::path> source;
    // Left empty when there was no folder before, so the put-back has nothing to copy from.
    if (backup.had_skills) source = backup.backup_path;
    auto put_back = replace_skills_dir_with_rollback(source, backup.skills_dir);
    if (put_back) {
        cleanup_skills_restore_dir(kept);
        return import_error;
    }
    return app_error_localized(
        "sync.db_import_and_rollback_failed",
        fmt::format("导入数据库失败: {}; 同时回滚 Skills 失败: {}; 导入前的 Skills 快照保留在 {}",
                    import_error.display(), put_back.error().display(), core::text::path_to_utf8(backup.backup_path)),
        fmt::format("Database import failed: {}; skills rollback also failed: {}; pre-import skills snapshot "
                    "retained at {}",
                    import_error.display(), put_back.error().display(), core::text::path_to_utf8(backup.backup_path)));
}

} // namespace

Result<void> apply_downloaded_snapshot(database::DatabaseHandle& db, std::string_view db_sql,
                                       std::string_view skills_zip, database::AutoSyncBackend source) {
    // Checked while nothing has been touched yet: a bad dump leaves both the folder and the
    // database as they were.
    if (auto bad = core::text::first_invalid_utf8(db_sql))
        return app_error_localized("sync.sql_not_utf8",
                                   fmt::format("SQL 非 UTF-8: invalid utf-8 sequence at byte {}", *bad),
                                   fmt::format("SQL is not valid UTF-8: invalid utf-8 sequence at byte {}", *bad));
    database::SuppressAutoSync quiet(source);
    auto skills_lock = skill::lock_skills_state_write();
    std::error_code ec;
    // Must come before `skills_store_root`: asked after it, the answer would be yes even on a
    // device that had no Skills folder.
    const bool existed = fs::exists(skill::skills_store_root_for(settings::get_skill_storage_location()), ec);
    auto root = skill::skills_store_root();
    if (!root)
        return app_error_localized("webdav.sync.skills_ssot_dir_failed",
                                   fmt::format("获取 Skills SSOT 目录失败: {}", root.error().display()),
                                   fmt::format("Failed to resolve Skills SSOT directory: {}", root.error().display()));
    auto backup = TRY(backup_skills_dir(*root, existed));
    TRY_VOID(extract_skills_zip_into(skills_zip, *root));
    live::fault::step("sync-skills-replaced");
    database::SqlImportOptions options;
    options.own_sign_ins = card_sign_in_members();
    auto imported = database::import_database_sql(db, db_sql, database::KEEP_LOCAL_TABLES, options);
    // The caller gets the import's own error when the folder went back, and one naming both
    // failures when it did not.
    if (!imported) return restore_skills_after_failed_import(backup, imported.error());
    return {};
}

} // namespace quvix::services::cloud_sync
