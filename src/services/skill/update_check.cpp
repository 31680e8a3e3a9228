/*
 * Groups installed skills by the repository and branch they came from, downloads each group's
 * archive once, and pairs every skill with its counterpart there to compare content hashes. A
 * repository that cannot be downloaded or scanned becomes a failure entry and does not end the
 * check for the others. The database may be written along the way, but only to bring a recorded
 * hash into line.
 */
#include "services/skill/update_check.h"

#include <algorithm>
#include <map>
#include <tuple>

#include <spdlog/spdlog.h>

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "database/dao/skills.h"
#include "services/skill/content_hash.h"
#include "services/skill/dirs.h"
#include "services/skill/discovery.h"
#include "services/skill/repo.h"
#include "services/skill/store.h"

namespace quvix::services::skill {

namespace fs = std::filesystem;

namespace {

// Only ASCII letters fold: "PDF" equals "pdf", while other letters must match byte for byte.
bool match_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && core::text::ascii_lower(a) == core::text::ascii_lower(b);
}

// "skills/pdf" gives "pdf"; a name without a slash comes back whole.
std::string_view last_component(std::string_view directory) {
    const auto slash = directory.rfind('/');
    return slash == std::string_view::npos ? directory : directory.substr(slash + 1);
}

} // namespace

// The result points into `discovered`, so that vector must outlive it and stay unmodified; null
// means no match. The first hit in list order wins.
const DiscoverableSkill* find_remote_skill_match(const std::vector<DiscoverableSkill>& discovered,
                                                 std::string_view directory,
                                                 const std::optional<std::string>& readme_url) {
    // The URL pass runs over the whole list before any folder name is tried, so a skill with the
    // same document path beats an earlier one that merely shares the folder name. An entry whose
    // URL does not split never equals an engaged path.
    if (const auto path = split_github_tree_url(readme_url)) {
        for (const auto& skill : discovered)
            if (split_github_tree_url(skill.readme_url) == path) return &skill;
    }
    // Nothing else counts: an update replaces the installed copy, so a skill found under another
    // folder that only declares the same name is not taken for it.
    for (const auto& skill : discovered)
        if (match_iequals(last_component(skill.directory), directory)) return &skill;
    return nullptr;
}

std::optional<LocalHashState> local_skill_hash_state(const fs::path& store_root, std::string_view directory,
                                                     const std::optional<std::string>& recorded) {
    // Checked before the name is joined to the store root, so a refused name never reaches the
    // disk. With a recorded hash the caller can still compare against the repository.
    if (auto valid = validate_skill_dir_name(directory); !valid) {
        skill_log()->warn("Skill directory 非法，跳过本地目录检查: {}", valid.error().display());
        if (!recorded) return std::nullopt;
        return LocalHashState{*recorded, false};
    }
    const fs::path dir = store_root / core::text::path_from_text(directory);
    std::error_code ec;
    if (!fs::is_directory(dir, ec) || !fs::is_regular_file(dir / "SKILL.md", ec)) return std::nullopt;
    auto hash = skill_content_hash(dir, ExcludePythonCache::Yes);
    if (!hash) return std::nullopt;
    // A missing record counts as changed, which makes the caller store the hash just computed.
    const bool changed = !recorded || *recorded != *hash;
    return LocalHashState{std::move(*hash), changed};
}

SkillRepoFailure repo_failure_entry(std::string_view owner, std::string_view name, std::string_view branch,
                                    std::string_view error) {
    return SkillRepoFailure{std::string(owner), std::string(name), std::string(branch), std::string(error)};
}

Result<SkillUpdateCheckResult> check_skill_updates(database::DatabaseHandle& db, const RepoDownloadLimits& limits) {
    const auto rows = TRY(database::dao::query_all_skills(db));
    using GroupKey = std::tuple<std::string, std::string, std::string>;
    std::map<GroupKey, std::vector<InstalledSkill>> groups;
    for (const auto& [id, skill] : rows) {
        if (!skill.repo_owner || !skill.repo_name) continue;
        // A row without a branch is filed under "main", so it shares one download with rows that
        // name "main".
        groups[GroupKey{*skill.repo_owner, *skill.repo_name, skill.repo_branch.value_or("main")}].push_back(skill);
    }
    const fs::path store_root = TRY(skills_store_root());
    SkillUpdateCheckResult result;
    if (groups.empty()) return result;

    for (const auto& [key, skills] : groups) {
        const auto& [owner, name, branch] = key;
        auto downloaded = download_repo_archive(database::dao::SkillRepo{owner, name, branch, true}, limits);
        if (!downloaded) {
            const AppError& error = downloaded.error();
            if (error.display().find("\"DOWNLOAD_TIMEOUT\"") != std::string::npos)
                skill_log()->warn("检查更新时下载 {}/{} 超时", owner, name);
            else
                skill_log()->warn("检查更新时下载 {}/{} 失败: {}", owner, name, error.display());
            // A timeout differs only in its log line; the failure entry is made either way.
            result.failures.push_back(repo_failure_entry(owner, name, branch, error.display()));
            continue;
        }
        std::vector<DiscoverableSkill> offered;
        if (auto walked = collect_repo_skills(downloaded->root(), downloaded->root(),
                                              database::dao::SkillRepo{owner, name, downloaded->branch, true}, offered);
            !walked) {
            skill_log()->warn("检查更新时扫描 {}/{} 失败: {}", owner, name, walked.error().display());
            // No `continue` here: skills collected before the scan failed are still compared
            // below.
            result.failures.push_back(repo_failure_entry(owner, name, branch, walked.error().display()));
        }

        // Taken after the download, so the lock is not held during network transfer, and released
        // at the end of each repository's pass.
        const auto read_guard = lock_skills_state_read();
        for (const InstalledSkill& skill : skills) {
            const DiscoverableSkill* counterpart = find_remote_skill_match(offered, skill.directory, skill.readme_url);
            // A skill not found in the download yields neither an update nor a failure.
            if (!counterpart) continue;
            const auto source = locate_skill_dir_in_repo(downloaded->root(), counterpart->directory);
            if (!source) continue;
            // Hashed with the same cache exclusion as the store copy, otherwise the two could not
            // be compared.
            auto remote = skill_content_hash(*source, ExcludePythonCache::Yes);
            if (!remote) {
                skill_log()->warn("计算远程哈希失败 {}: {}", skill.id, remote.error().display());
                continue;
            }
            std::optional<std::string> current;
            if (auto local = local_skill_hash_state(store_root, skill.directory, skill.content_hash)) {
                // The copy on disk outranks the record. With record A, store B and remote B, the
                // record becomes B and no update is reported; with remote C, an update from B to C
                // is.
                if (local->changed) {
                    (void)database::dao::update_skill_content_hash(db, skill.id, local->hash, 0);
                    current = local->hash;
                } else if (local->hash == *remote) {
                    current = local->hash;
                } else if (matches_legacy_content_hash(local->hash, *source)) {
                    // Recorded before Python caches were left out of the hash: the copies
                    // are the same, so the record moves to the current form.
                    (void)database::dao::update_skill_content_hash(db, skill.id, *remote, skill.updated_at);
                    current = *remote;
                } else {
                    current = local->hash;
                }
            }
            // An empty `current`, as when the store copy has no SKILL.md, is always reported as an
            // update.
            if (current && *current == *remote) continue;
            result.updates.push_back(SkillUpdateInfo{skill.id, skill.name, current, *remote});
        }
    }
    // Being stable, the sort keeps the map's branch order among failures with the same owner and
    // name.
    std::stable_sort(result.failures.begin(), result.failures.end(), [](const auto& a, const auto& b) {
        return std::tie(a.owner, a.name) < std::tie(b.owner, b.name);
    });
    return result;
}

} // namespace quvix::services::skill
