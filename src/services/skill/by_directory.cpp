/*
 * Resolves folder names to skills and hands the actual work to the install, uninstall and
 * discovery code. Offered skills may carry a nested directory such as "skills/pdf" while an
 * installed row is compared by its folder name, so by_dir_last_component bridges the two. Listing
 * and installing both start from a fresh discovery of the configured repositories, so they can
 * take as long as the downloads do. Uninstalling works from the installed skills alone.
 */
#include "services/skill/by_directory.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "database/dao/skills.h"
#include "services/skill/install.h"
#include "services/skill/repo.h"
#include "services/skill/store.h"
#include "services/skill/uninstall.h"

namespace quvix::services::skill {

namespace {

// The last `/`-component of a directory text; the whole text when it has none.
std::string_view by_dir_last_component(std::string_view directory) {
    // Trailing slashes are dropped first, so "skills/pdf/" gives "pdf". A text of slashes alone
    // has no component left and comes back unchanged.
    std::string_view trimmed = directory;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    auto slash = trimmed.rfind('/');
    std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    return last.empty() ? directory : last;
}

// Folds ASCII letters only; other bytes, including those of UTF-8 sequences, must be identical.
bool by_dir_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return core::text::ascii_lower(x) == core::text::ascii_lower(y);
           });
}

// Stable, by the full Unicode lower-case form of the name, byte by byte.
template <class T> void by_dir_sort_by_name(std::vector<T>& items) {
    // The lower-case key is computed once per item instead of in each comparison. Reading
    // item.name beside std::move(item) is fine because the move is only a cast until the pair is
    // constructed, after both arguments are evaluated.
    std::vector<std::pair<std::string, T>> keyed;
    keyed.reserve(items.size());
    for (auto& item : items) keyed.emplace_back(core::text::to_lower(item.name), std::move(item));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    items.clear();
    for (auto& [key, item] : keyed) items.push_back(std::move(item));
}

// What the repositories offer right now: the folder commands answer from a fresh download of
// every repository, never from an earlier call's answer.
std::vector<DiscoverableSkill> by_dir_offered_now(RepoSkillsCache& cache,
                                                  const std::vector<database::dao::SkillRepo>& repos) {
    return discover_skills(cache, repos, true);
}

} // namespace

std::optional<InstalledSkill> find_installed_skill_by_directory(const std::vector<InstalledSkill>& skills,
                                                                std::string_view directory) {
    for (const auto& s : skills)
        if (by_dir_iequals(s.directory, directory)) return s;
    return std::nullopt;
}

Result<std::vector<SkillListItem>> list_repo_and_local_skills(database::DatabaseHandle& db, RepoSkillsCache& cache) {
    auto repos = TRY(database::dao::query_skill_repos(db));
    auto offered = by_dir_offered_now(cache, repos);
    // Read after the download, which may be slow, so that a skill installed or removed in the
    // meantime is shown as it is now.
    auto rows = TRY(database::dao::query_all_skills(db));
    // Holds bare folder names: a row with directory "pdf" marks the offered "skills/pdf" as
    // installed.
    std::set<std::string, std::less<>> installed_dirs;
    for (const auto& [id, row] : rows) installed_dirs.insert(row.directory);

    std::vector<SkillListItem> out;
    for (const auto& s : offered)
        out.push_back({s.key, s.name, s.description, s.directory, s.readme_url,
                       installed_dirs.contains(by_dir_last_component(s.directory)), s.repo_owner, s.repo_name,
                       s.repo_branch});
    for (const auto& [id, row] : rows) {
        // Searches the growing output, not just the offered skills, so two rows with the same
        // folder name yield one item. A local item carries the row's id as its key, where an
        // offered one carries its discovery key.
        const bool listed = std::any_of(out.begin(), out.end(), [&](const SkillListItem& item) {
            return by_dir_last_component(item.directory) == row.directory;
        });
        if (listed) continue;
        out.push_back({id, row.name, row.description.value_or(""), row.directory, row.readme_url, true, row.repo_owner,
                       row.repo_name, row.repo_branch});
    }
    by_dir_sort_by_name(out);
    return out;
}

// Both "pdf" and "skills/pdf" find an offered skill with directory "skills/pdf". When several
// repositories offer the same folder name, the first in discovery order wins; the whole directory
// is the narrower request.
Result<InstalledSkill> install_skill_by_directory(database::DatabaseHandle& db, RepoSkillsCache& cache,
                                                  std::string_view directory, AppType app) {
    auto repos = TRY(database::dao::query_skill_repos(db));
    auto offered = by_dir_offered_now(cache, repos);
    // Points into offered, which must stay unchanged until the install call below has returned.
    const DiscoverableSkill* match = nullptr;
    for (const auto& s : offered)
        if (by_dir_iequals(by_dir_last_component(s.directory), directory) || by_dir_iequals(s.directory, directory)) {
            match = &s;
            break;
        }
    if (!match) return skill_error("SKILL_NOT_FOUND", {{"directory", std::string(directory)}}, "checkRepoUrl");
    return install_discovered_skill(db, *match, app);
}

// Translates the folder name to the skill's id, since uninstall_managed_skill works by id; the
// first match in list order is the one removed.
Result<SkillUninstallResult> uninstall_skill_by_directory(database::DatabaseHandle& db, std::string_view directory) {
    auto skills = TRY(list_installed_skills(db));
    auto found = find_installed_skill_by_directory(skills, directory);
    if (!found) return AppError::message(fmt::format("未找到已安装的 Skill: {}", directory));
    return uninstall_managed_skill(db, found->id);
}

Result<DiscoverSkillsResult> discover_listed_repo_skills(database::DatabaseHandle& db, RepoSkillsCache& cache,
                                                         std::string_view owner, std::string_view name) {
    auto repos = TRY(database::dao::query_skill_repos(db));
    // Owner and name must match exactly here, unlike the folder lookups, which ignore ASCII case.
    auto repo =
        std::find_if(repos.begin(), repos.end(), [&](const auto& r) { return r.owner == owner && r.name == name; });
    DiscoverSkillsResult out;
    // The end test comes first because the iterator may not be dereferenced otherwise. An unlisted
    // or disabled repository gives an empty success with no failure entry.
    if (repo == repos.end() || !repo->enabled) return out;
    if (auto skills = fetch_repo_skills(cache, *repo, false)) {
        out.skills = dedup_discovered_skills_by_key(std::move(*skills));
        sort_discovered_skills_by_name(out.skills);
    } else {
        // The variable declared in the if condition is still in scope in the else branch, where it
        // holds the error.
        skill_log()->warn("获取仓库 {}/{} 技能失败: {}", repo->owner, repo->name, skills.error().display());
        out.failures.push_back(repo_fetch_failure(*repo, skills.error()));
    }
    return out;
}

} // namespace quvix::services::skill
