#pragma once
// Skill backups: before a skill is uninstalled or updated its folder is copied into
// `skill-backups/<id>/skill` of the data directory, beside a `meta.json` that records the
// installed skill. At most 20 backups are kept (the oldest by modification time go first).
// A backup can be listed, deleted, and restored, which installs the skill again for the
// client the user is looking at; restoring does not consume the backup.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/app_type.h"
#include "records/skill.h"

namespace quvix::database {
class DatabaseHandle;
}

namespace quvix::services::skill {

inline constexpr std::size_t kSkillBackupsKept = 20;

struct SkillBackupAge {
    std::filesystem::path path;
    // Empty when the folder's modification time cannot be read.
    std::optional<std::filesystem::file_time_type> modified;
};
// The backup folders a prune removes, in removal order: none while at most 20 exist,
// otherwise all but the 20 newest, oldest first, those of unknown age before all others.
std::vector<std::filesystem::path> skill_backups_beyond_retention(std::vector<SkillBackupAge> entries);

Result<std::filesystem::path> skill_backups_root();
// The folder of a backup id; "Invalid backup id: {}" for `..`, a separator or a blank id.
Result<std::filesystem::path> backup_dir_for_id(std::string_view backup_id);
Result<SkillBackupMetadata> read_backup_metadata(const std::filesystem::path& backup_dir);

// Copies the first existing copy of the skill (the store's, else a client's) that overlaps
// no preserved path; none when there is no copy at all. Caller holds the write lock.
Result<std::optional<std::filesystem::path>> create_skill_backup(const InstalledSkill& skill,
                                                                 const std::vector<std::filesystem::path>& preserved);
// The backup an update takes first; its failure cancels the update.
Result<void> backup_before_update(const InstalledSkill& skill);
// Newest first.
Result<std::vector<SkillBackupEntry>> list_skill_backups();
Result<void> delete_skill_backup_by_id(std::string_view backup_id);
// Installs the backed-up skill again for `app`, under the write lock; nothing is left behind
// when it fails.
Result<InstalledSkill> restore_skill_from_backup(database::DatabaseHandle& db, std::string_view backup_id, AppType app);

} // namespace quvix::services::skill
