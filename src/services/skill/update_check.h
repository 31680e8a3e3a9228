#pragma once
// Which installed repository skills have a newer copy in their repository: each repository
// is downloaded once, every installed skill of it is found again in the download, and the
// content hashes of the downloaded and the stored copy are compared. Skill files are never
// changed here; only a stale recorded hash is corrected.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "database/database.h"
#include "records/skill.h"
#include "services/skill/archive_download.h"

namespace quvix::services::skill {

// The discovered skill that is the installed one: the same SKILL.md path in the document
// URL, else the same last directory component (ASCII case-insensitive), else the one skill
// whose trimmed name is the directory.
const DiscoverableSkill* find_remote_skill_match(const std::vector<DiscoverableSkill>& discovered,
                                                 std::string_view directory,
                                                 const std::optional<std::string>& readme_url);

struct LocalHashState {
    std::string hash;
    bool changed = false; // differs from the recorded hash, or none was recorded
    bool operator==(const LocalHashState&) const = default;
};
// The store copy's current hash; the recorded one (unchanged) for a directory name that is
// not a plain name; nothing when the store copy holds no SKILL.md or cannot be hashed.
std::optional<LocalHashState> local_skill_hash_state(const std::filesystem::path& store_root,
                                                     std::string_view directory,
                                                     const std::optional<std::string>& recorded);

SkillRepoFailure repo_failure_entry(std::string_view owner, std::string_view name, std::string_view branch,
                                    std::string_view error);

Result<SkillUpdateCheckResult> check_skill_updates(database::DatabaseHandle& db, const RepoDownloadLimits& limits = {});

} // namespace quvix::services::skill
