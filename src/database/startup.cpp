/*
 * Compares the stored database version first, then tries to open the database until that works or
 * the callback declines another attempt. Both refusals return a null handle, so a caller must look
 * at the outcome kind before using it.
 */
#include "database/startup.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "store/init_status.h"

namespace quvix::database {

StartupOutcome open_database_at_startup(const std::filesystem::path& data_dir, const AskRetry& ask_retry) {
    const std::filesystem::path db_path = data_dir / kDatabaseFileName;
    const std::string shown_path = path_display(db_path.string());

    auto pre = precheck_database_version(db_path);
    if (!pre) {
        // A failed check does not end start-up: the loop below still tries to open the database
        // and reports its own error.
        spdlog::warn("预检数据库版本失败，继续正常初始化流程: {}", pre.error().display());
    } else if (*pre) {
        const std::int32_t found = **pre;
        spdlog::warn("数据库版本过新（v{}），引导用户在应用内升级应用", found);
        store::set_init_error(store::InitErrorPayload{
            shown_path, version_too_new_message(found), std::string("db_version_too_new"), found, SCHEMA_VERSION});
        return {StartupOutcomeKind::VersionTooNew, nullptr};
    }

    for (;;) {
        auto db = open_main_database(data_dir);
        if (db) return {StartupOutcomeKind::Opened, std::move(*db)};
        spdlog::error("Failed to init database: {}", db.error().display());
        // An empty callback counts as a refusal, so the loop cannot spin with nobody to ask.
        if (!ask_retry || !ask_retry(shown_path, db.error().display())) {
            spdlog::info("用户选择退出程序");
            return {StartupOutcomeKind::ExitRequested, nullptr};
        }
        spdlog::info("用户选择重试初始化数据库");
    }
}

} // namespace quvix::database
