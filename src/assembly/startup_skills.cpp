#include "assembly/startup_skills.h"

#include <spdlog/spdlog.h>

#include "config/init_status.h"
#include "core/log/logging.h"
#include "database/dao/settings.h"
#include "database/dao/skills.h"

namespace quvix::assembly {

namespace {

constexpr std::string_view kSkillsMigrationPending = "skills_ssot_migration_pending";

} // namespace

void seed_default_skill_repos_at_startup(const app::AppState& state) {
    if (!state.db) return;
    auto log = core::log::log_target("quvix_lib");
    auto seeded = database::dao::seed_default_skill_repos(*state.db);
    if (!seeded)
        log->warn("✗ Failed to initialize default skill repos: {}", seeded.error().display());
    else if (*seeded > 0)
        log->info("✓ Initialized {} default skill repositories", *seeded);
}

void import_legacy_skills_at_startup(const app::AppState& state, const LegacySkillImporter& importer) {
    if (!state.db) return;
    auto& db = *state.db;
    auto log = core::log::log_target("quvix_lib");
    auto pending = database::dao::read_setting(db, kSkillsMigrationPending);
    if (!pending) {
        log->warn("✗ Failed to read skills migration flag: {}", pending.error().display());
        return;
    }
    if (!*pending || (**pending != "true" && **pending != "1")) return;

    // Skills already managed here win: the earlier store is not poured over them.
    if (auto rows = database::dao::query_all_skills(db); rows && !rows->empty()) {
        log->info("Detected skills_ssot_migration_pending but skills table not empty; skipping auto import.");
        (void)database::dao::write_setting(db, kSkillsMigrationPending, "false");
        return;
    }
    auto imported = importer(state);
    if (!imported) {
        log->warn("✗ Failed to auto import legacy skills to SSOT: {}", imported.error().display());
        config::record_skills_migration_error(imported.error().display());
        return;
    }
    log->info("✓ Auto imported {} skill(s) into SSOT", *imported);
    if (*imported > 0) config::record_skills_migration_count(*imported);
    (void)database::dao::write_setting(db, kSkillsMigrationPending, "false");
}

} // namespace quvix::assembly
