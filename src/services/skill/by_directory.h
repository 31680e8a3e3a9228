#pragma once
// Skills addressed by their folder name: the skills the repositories offer listed together
// with the installed ones, an offered skill installed by its folder, an installed one
// uninstalled by its folder; and the discovery result of one listed repository.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "database/database.h"
#include "records/skill.h"
#include "services/skill/discovery.h"

namespace quvix::services::skill {

// The first skill, in list order, whose directory equals `directory` ignoring ASCII case.
std::optional<InstalledSkill> find_installed_skill_by_directory(const std::vector<InstalledSkill>& skills,
                                                                std::string_view directory);

// The offered skills (enabled repositories, failures left out) marked installed by folder
// name, then every installed skill no offered one stands for; sorted by lower-cased name.
Result<std::vector<SkillListItem>> list_repo_and_local_skills(database::DatabaseHandle& db, RepoSkillsCache& cache);

// Installs the offered skill whose folder name or whole directory matches (ASCII case
// ignored) for `app`; SKILL_NOT_FOUND when none does.
Result<InstalledSkill> install_skill_by_directory(database::DatabaseHandle& db, RepoSkillsCache& cache,
                                                  std::string_view directory, AppType app);

// Uninstalls, from every client, the installed skill with that folder name (ASCII case
// ignored); "未找到已安装的 Skill: {}" when there is none.
Result<SkillUninstallResult> uninstall_skill_by_directory(database::DatabaseHandle& db, std::string_view directory);

// One listed repository's skills (none, and no download, when it is not listed or switched
// off); a failed fetch is reported in `failures`, never as an error.
Result<DiscoverSkillsResult> discover_listed_repo_skills(database::DatabaseHandle& db, RepoSkillsCache& cache,
                                                         std::string_view owner, std::string_view name);

} // namespace quvix::services::skill
