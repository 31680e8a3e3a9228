#pragma once
// Skills moving between storage layouts:
//  - the start-up import of the earlier per-client state (a snapshot the database upgrade
//    left in the settings table, else a scan of the clients' skills folders) into the store;
//  - the move of the whole store between its two roots (`skills` in the data directory, or
//    `.agents/skills` under the home), re-pointing the native clients' links and copies.
// Both hold the skills state lock as writer from their first step to their result.

#include <cstdint>

#include "core/result.h"
#include "records/skill.h"
#include "settings/app_settings.h"

namespace quvix::database {
class DatabaseHandle;
}

namespace quvix::services::skill {

// The number of skill rows written. Called only by the start-up step.
// Skills that the shared lock file of other skill tools (`~/.agents/.skill-lock.json`) names
// keep their repository as origin, and that repository is added to the list.
Result<std::uint64_t> import_legacy_skills_to_ssot(database::DatabaseHandle& db);
Result<SkillStorageMigrationResult> migrate_skill_storage_location(database::DatabaseHandle& db,
                                                                   settings::SkillStorageLocation target);

} // namespace quvix::services::skill
