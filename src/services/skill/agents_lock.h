#pragma once
// The shared lock file other skill tools keep (`.skill-lock.json` in `~/.agents`), read only:
// it tells which skill folder came from which repository, branch and path, so an imported
// skill keeps its origin instead of becoming a local one.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quvix::services::skill {

struct LockedRepoSkill {
    std::string owner;
    std::string repo;
    std::optional<std::string> skill_path;
    std::optional<std::string> branch;
    bool operator==(const LockedRepoSkill&) const = default;
};

struct LockSkillOrigin {
    std::string id;
    std::optional<std::string> repo_owner;
    std::optional<std::string> repo_name;
    std::optional<std::string> repo_branch;
    std::optional<std::string> readme_url;
    bool operator==(const LockSkillOrigin&) const = default;
};

// The lock file's github entries by skill name; every problem is logged and gives an empty
// map.
std::map<std::string, LockedRepoSkill> read_agents_lock_skills();
LockSkillOrigin lookup_agents_lock_skill(const std::map<std::string, LockedRepoSkill>& lock,
                                         std::string_view folder_name);
// The branch a source URL names: after "/tree/", after "#", or a ref= / branch= query value.
std::optional<std::string> branch_from_source_url(const std::optional<std::string>& url);
std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& text);
// `skills` in the application data directory, neither checked nor created.
std::filesystem::path app_skills_store_dir();
// `skills` inside `.agents` in the home folder when anything is at that path.
std::optional<std::filesystem::path> agents_skills_dir_if_exists();

} // namespace quvix::services::skill
