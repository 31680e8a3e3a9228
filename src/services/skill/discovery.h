#pragma once
// What the skill repositories offer: the walk over a downloaded repository that finds its
// skills, the per-repository fetch with its ten-minute cache, the discovery across all
// enabled repositories at once, and the search that finds one skill's folder again in a
// fresh download (for install, update and the update check).

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/result.h"
#include "database/dao/skills.h"
#include "records/skill.h"
#include "services/skill/archive_download.h"

namespace quvix::services::skill {

inline constexpr std::chrono::seconds kRepoSkillsCacheFresh{600};

// The skills found per repository (owner, name and configured branch, as configured), kept
// for ten minutes. The mutex is held for a lookup or an insertion only, never during a
// download; of two overlapping fetches of one repository the one started last is kept.
class RepoSkillsCache {
  public:
    using Clock = std::chrono::steady_clock;
    explicit RepoSkillsCache(std::function<Clock::time_point()> now = Clock::now) : m_now(std::move(now)) {}

    Clock::time_point now() const { return m_now(); }
    std::optional<std::vector<DiscoverableSkill>> fresh(const database::dao::SkillRepo& repo) const;
    void store(const database::dao::SkillRepo& repo, Clock::time_point started, std::vector<DiscoverableSkill> skills);

  private:
    using Key = std::tuple<std::string, std::string, std::string>;
    struct Entry {
        Clock::time_point started;
        std::vector<DiscoverableSkill> skills;
    };
    std::function<Clock::time_point()> m_now;
    mutable std::mutex m_mutex;
    std::map<Key, Entry> m_entries;
};

// The code host's document URL of a SKILL.md; nothing (and a warning) for an invalid
// repository reference.
std::optional<std::string> build_readme_url(std::string_view owner, std::string_view name, std::string_view branch,
                                            std::string_view skill_md_path);

// Appends the skills found at or below `dir`: a folder holding SKILL.md is a skill and is not
// descended into. `repo.branch` is the branch the tree was downloaded from.
Result<void> collect_repo_skills(const std::filesystem::path& dir, const std::filesystem::path& root,
                                 const database::dao::SkillRepo& repo, std::vector<DiscoverableSkill>& out);

// The repository's skills, from the cache unless `force_refresh`; a fresh download is
// bounded by the download time limit.
Result<std::vector<DiscoverableSkill>> fetch_repo_skills(RepoSkillsCache& cache, const database::dao::SkillRepo& repo,
                                                         bool force_refresh, const RepoDownloadLimits& limits = {});

// A failed repository as the page lists it.
SkillRepoFailure repo_fetch_failure(const database::dao::SkillRepo& repo, const AppError& error);
// Keeps, in order, the first skill of every key; later skills with a key already seen go.
std::vector<DiscoverableSkill> dedup_discovered_skills_by_key(std::vector<DiscoverableSkill> skills);
// Stable, by the full Unicode lower-case form of the name, compared byte by byte.
void sort_discovered_skills_by_name(std::vector<DiscoverableSkill>& skills);

// Fetches every enabled repository at once; the skills come de-duplicated and sorted by
// name, the failures in repository order.
DiscoverSkillsResult discover_skills_with_failures(RepoSkillsCache& cache,
                                                   const std::vector<database::dao::SkillRepo>& repos,
                                                   bool force_refresh = false, const RepoDownloadLimits& limits = {});
// The skills alone; with `force_refresh` every repository is downloaded again (the fresh
// answers still refresh the cache).
std::vector<DiscoverableSkill>
discover_skills(RepoSkillsCache& cache, const std::vector<database::dao::SkillRepo>& repos, bool force_refresh = false);

// Every folder below `dir` holding SKILL.md, not descending into skills or hidden folders.
std::vector<std::filesystem::path> list_repo_skill_dirs(const std::filesystem::path& dir);
// A folder named `wanted` (ASCII case-insensitive) holding SKILL.md, up to four levels below
// `dir`, hidden folders skipped.
std::optional<std::filesystem::path> find_skill_dir_by_name(const std::filesystem::path& dir, std::string_view wanted,
                                                            int depth = 0);
// The folder of a skill with the stored `directory` in a fresh download: the same path,
// else a folder of the same name, else the one folder whose SKILL.md declares the name,
// else the root when it is itself a skill.
std::optional<std::filesystem::path> locate_skill_dir_in_repo(const std::filesystem::path& root,
                                                              std::string_view directory);

} // namespace quvix::services::skill
