#pragma once
// Replacing an installed skill with a new version in the store and in every client copy as
// one step, and the refresh of local skills edited in the store.
//
// The update is a small file-system transaction with these guarantees:
//  1. Nothing in place changes before every target has been staged: the new content sits in
//     a folder ".managed-skill-update-XXXXXX" beside each target (as `new`), and the Pi and
//     Oh My Pi entries seen before the backup are checked again to be unchanged.
//  2. Targets are then swapped one by one: the old entry is renamed to `old` in that folder,
//     `new` is renamed into place. Renames within one folder either happen or do not.
//  3. The row is written only while its `installed_at` is still the one the update read.
//  4. Any failure after the first swap puts every swapped target back from its `old`, last
//     first. When even that fails, the folders are kept and named in the error, so the
//     previous contents can be recovered by hand.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "database/database.h"
#include "records/mcp_skill.h"
#include "services/skill/native_copy.h"

namespace quvix::services::skill {

inline constexpr std::string_view kManagedUpdatePrefix = ".managed-skill-update-";

// A native client's entry as its check reported it: a link keeps being a link.
struct NativeUpdateTarget {
    std::filesystem::path path;
    std::optional<std::filesystem::path> link_target;
};

Result<InstalledSkill> apply_managed_skill_update(const std::filesystem::path& new_source,
                                                  const std::filesystem::path& store_path, std::string_view directory,
                                                  const std::vector<NativeUpdateTarget>& native_targets,
                                                  const std::vector<RememberedClientEntry>& remembered,
                                                  const std::vector<std::filesystem::path>& other_targets,
                                                  const InstalledSkill& updated, database::DatabaseHandle& db);

// Writes the updated row while it is unchanged and reads it back.
Result<InstalledSkill> save_updated_skill_metadata(database::DatabaseHandle& db, const InstalledSkill& updated);

// Local skills whose store copy changed since it was recorded get its name, description and
// hash; the number of rows written.
Result<std::size_t> refresh_stale_local_skills(database::DatabaseHandle& db);

} // namespace quvix::services::skill
