#pragma once
// Skills moving between storage layouts:
//  - the start-up import of the earlier per-client state (a snapshot the database upgrade
//    left in the settings table, else a scan of the clients' skills folders) into the store;
//  - the move of the whole store between its two roots (`skills` in the data directory, or
//    `.agents/skills` under the home), re-pointing the native clients' links and copies.
// Both hold the skills state lock as writer from their first step to their result.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "records/skill.h"
#include "settings/app_settings.h"

namespace quvix::database {
class DatabaseHandle;
}

namespace quvix::services::skill {

// A skill the shared lock file of other skill tools says came from a code repository.
struct LockedSkillOrigin {
    std::string id;
    std::optional<std::string> repo_owner;
    std::optional<std::string> repo_name;
    std::optional<std::string> repo_branch;
    std::optional<std::string> readme_url;
};

// What the import learns from the shared lock file, supplied by the repository side. The
// defaults know of no locked skill: every imported skill is a local one.
struct LegacyImportOrigins {
    // Folder names that the lock file names, each with its origin (a "local:" id is never
    // returned here).
    std::function<std::map<std::string, LockedSkillOrigin>()> read_locked = [] {
        return std::map<std::string, LockedSkillOrigin>();
    };
    // Whether owner, repository and branch form an acceptable repository reference.
    std::function<bool(std::string_view, std::string_view, std::string_view)> repo_ref_valid =
        [](std::string_view owner, std::string_view name, std::string_view branch) {
            return !owner.empty() && !name.empty() && !branch.empty();
        };
};

// The number of skill rows written. Called only by the start-up step.
Result<std::uint64_t> import_legacy_skills_to_ssot(database::DatabaseHandle& db,
                                                   const LegacyImportOrigins& origins = {});
Result<SkillStorageMigrationResult> migrate_skill_storage_location(database::DatabaseHandle& db,
                                                                   settings::SkillStorageLocation target);

} // namespace quvix::services::skill
