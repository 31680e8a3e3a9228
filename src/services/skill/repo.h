#pragma once
// Skill repositories: public code-host repositories that hold skills. The checks a
// repository reference passes before anything is stored or downloaded, and the paths of a
// skill's SKILL.md inside its repository that documentation links are built from.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "database/dao/skills.h"
#include "database/database.h"
#include "records/mcp_skill.h"

namespace quvix::services::skill {

// Owner, name and (when not empty and not HEAD) branch follow the code host's naming rules;
// anything else is INVALID_REPO_REF. Never touches the network or the disk, so a reference
// can be checked before it is used to build a URL or a path.
Result<void> validate_skill_repo_ref(std::string_view owner, std::string_view name, std::string_view branch);

// The path inside the repository of a document URL: what follows "/blob/" (else "/tree/")
// and the branch component; nothing when there is no such rest.
std::optional<std::string> split_github_tree_url(const std::optional<std::string>& url);

// The path of a skill's SKILL.md in its repository: the stored path, else taken from the
// readme URL, else the directory followed by /SKILL.md.
std::string skill_md_repo_path(const std::optional<std::string>& stored_path,
                               const std::optional<std::string>& readme_url, std::string_view directory);

// The SKILL.md path of `skill_dir` relative to `repo_root`, joined with "/"; nothing when
// the directory does not lie under the root.
std::optional<std::string> skill_md_path_in_repo(const std::filesystem::path& skill_dir,
                                                 const std::filesystem::path& repo_root);

// Every installed skill (ordered by name) with its Pi and Oh My Pi flags read from the disk:
// those two are never stored, they mirror whether the client's folder holds the skill.
Result<std::vector<InstalledSkill>> list_installed_skills(database::DatabaseHandle& db);

// The skill repositories the page lists, as stored; a saved one replaces the stored one of the
// same owner and name; removing one that is not there is no failure.
using SkillRepo = database::dao::SkillRepo;
Result<std::vector<SkillRepo>> list_skill_repos(database::DatabaseHandle& db);
Result<void> save_skill_repo(database::DatabaseHandle& db, const database::dao::SkillRepo& repo);
Result<void> remove_skill_repo(database::DatabaseHandle& db, std::string_view owner, std::string_view name);

} // namespace quvix::services::skill
