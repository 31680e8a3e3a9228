/*
 * Finds skills, meaning folders that hold a SKILL.md, in downloaded repositories.
 * discover_skills_with_failures runs one fetch per enabled repository; a fetch returns a fresh
 * cache entry or downloads the archive, walks it and stores the list. The lists are then joined,
 * cleared of repeated keys and sorted by name. The threads share the cache, whose mutex guards the
 * map of entries. Separately, locate_skill_dir_in_repo takes an unpacked repository and a stored
 * directory and finds the matching folder, trying looser matches when the direct path fails.
 */
#include "services/skill/discovery.h"

#include <algorithm>
#include <future>
#include <set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/endpoints.h"
#include "platform/fs.h"
#include "services/skill/dirs.h"
#include "services/skill/repo.h"
#include "services/skill/store.h"
#include "services/skill/update_check.h"

namespace quvix::services::skill {

namespace fs = std::filesystem;

namespace {

// A search begun at depth 0 lists depths 0 to 3, so it finds root/a/b/c/pdf but not
// root/a/b/c/d/pdf.
constexpr int kNameSearchDepth = 4;

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && core::text::ascii_lower(a) == core::text::ascii_lower(b);
}

bool has_skill_md(const fs::path& dir) {
    std::error_code ec;
    return fs::exists(dir / "SKILL.md", ec);
}

bool is_dir_following_links(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_directory(ec);
}

// Looks at the last component alone. Folders inside a hidden one are left out because the walks
// that use this test do not enter their parent.
bool hidden(const fs::path& p) { return p.filename().native().starts_with('.'); }

// Keys and links need one form on all platforms, so "skills\pdf" becomes "skills/pdf".
std::string slash_path(const fs::path& p) {
    std::string text = path_display(p.native());
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The path of `inner` below `root`; the full path when it does not lie under it.
fs::path relative_or_full(const fs::path& inner, const fs::path& root) {
    // Walks both paths component by component: with root /r/repo, /r/repo/skills/pdf gives
    // skills/pdf, and the root itself gives an empty path.
    auto i = inner.begin();
    for (const fs::path& r : root) {
        if (r.empty()) continue; // a trailing separator
        if (i == inner.end() || *i != r) return inner;
        ++i;
    }
    fs::path rest;
    for (; i != inner.end(); ++i) rest /= *i;
    return rest;
}

// A walk that follows links to folders must not loop: a folder reached twice through
// links is walked once.
struct LinkGuard {
    // Holds the canonical targets of links already followed; plain folders are not recorded.
    std::set<fs::path> seen;
    // Records the target as a side effect, so it must be asked once per entry, after the directory
    // test. For a link `loop` to the root, the first visit stores the root; loop/loop resolves to
    // the same path and is refused, which ends the cycle. A target that cannot be resolved is
    // refused as well.
    bool first_visit(const fs::directory_entry& entry) {
        std::error_code ec;
        if (!platform::is_link(entry.path(), ec)) return true;
        const fs::path target = platform::canonical_path(entry.path(), ec);
        return !ec && seen.insert(target).second;
    }
};

} // namespace

// The list is copied out while the lock is held, so the caller's copy is unaffected by a later
// store.
std::optional<std::vector<DiscoverableSkill>> RepoSkillsCache::fresh(const database::dao::SkillRepo& repo) const {
    const Clock::time_point at = m_now();
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(Key{repo.owner, repo.name, repo.branch});
    if (it == m_entries.end()) return std::nullopt;
    // Age counts from the start of the fetch, in whole seconds rounded down; an entry exactly as
    // old as the limit is stale.
    if (std::chrono::duration_cast<std::chrono::seconds>(at - it->second.started) >= kRepoSkillsCacheFresh)
        return std::nullopt;
    return it->second.skills;
}

void RepoSkillsCache::store(const database::dao::SkillRepo& repo, Clock::time_point started,
                            std::vector<DiscoverableSkill> skills) {
    std::lock_guard lock(m_mutex);
    Key key{repo.owner, repo.name, repo.branch};
    const auto it = m_entries.find(key);
    // Fetches of one repository can overlap. If one started at 10:00 ends after one started at
    // 10:01, its older list is dropped; with equal start times the later store wins.
    if (it != m_entries.end() && it->second.started > started) return;
    m_entries[std::move(key)] = Entry{started, std::move(skills)};
}

// An invalid owner, name or branch costs the skill its link, not its place in the list, as the
// caller stores the empty result and carries on.
std::optional<std::string> build_readme_url(std::string_view owner, std::string_view name, std::string_view branch,
                                            std::string_view skill_md_path) {
    if (!validate_skill_repo_ref(owner, name, branch)) {
        skill_log()->warn("跳过非法仓库坐标的文档链接: {}/{}@{}", owner, name, branch);
        return std::nullopt;
    }
    return fmt::format("{}/{}/{}/blob/{}/{}", network::vendor_endpoints().github_web_origin, owner, name, branch,
                       skill_md_path);
}

// Appends to `out`, and a folder that cannot be listed fails the whole walk, unlike in
// list_repo_skill_dirs. Hidden folders are walked here too. On an error the skills found so far
// stay in `out`.
Result<void> collect_repo_skills(const fs::path& dir, const fs::path& root, const database::dao::SkillRepo& repo,
                                 std::vector<DiscoverableSkill>& out) {
    // Depth first in file-system order, with an explicit stack: a deep tree cannot exhaust
    // the call stack.
    std::vector<fs::path> stack{dir};
    LinkGuard links;
    while (!stack.empty()) {
        const fs::path current = std::move(stack.back());
        stack.pop_back();
        if (has_skill_md(current)) {
            const bool at_root = current == root;
            const fs::path rel = relative_or_full(current, root);
            // The root has no relative path, so its skill takes the repository's name: o/tools
            // with a SKILL.md at the top gives the key "o/tools:tools", while a folder skills/pdf
            // gives "o/tools:skills/pdf".
            const std::string directory = at_root ? repo.name : slash_path(rel);
            const std::string md_path = at_root ? std::string("SKILL.md") : slash_path(rel / "SKILL.md");
            auto meta = read_skill_front_matter(current / "SKILL.md");
            // A SKILL.md that cannot be read drops this folder and what lies below it, without
            // failing the repository.
            if (!meta) continue;
            DiscoverableSkill skill;
            skill.key = fmt::format("{}/{}:{}", repo.owner, repo.name, directory);
            skill.name = skill_display_name(meta->name, directory);
            skill.description = meta->description.value_or("");
            skill.directory = directory;
            skill.readme_url = build_readme_url(repo.owner, repo.name, repo.branch, md_path);
            skill.repo_owner = repo.owner;
            skill.repo_name = repo.name;
            skill.repo_branch = repo.branch;
            out.push_back(std::move(skill));
            // A skill owns its whole folder, so a SKILL.md nested deeper inside it is not listed
            // as another skill.
            continue;
        }
        std::error_code ec;
        fs::directory_iterator it(current, ec);
        if (ec) return app_error_io(current, IoError::from_error_code(ec));
        std::vector<fs::path> children;
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (is_dir_following_links(*it) && links.first_visit(*it)) children.push_back(it->path());
        }
        // A failed increment ends the loop like a normal end; without this check a partial listing
        // would pass for a complete one.
        if (ec) return app_error_io(current, IoError::from_error_code(ec));
        // Pushed in reverse so that the first child listed is the next one popped.
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return ok();
}

// A forced refresh skips the cache lookup but still stores its result. A failed download or walk
// returns before the store, so an existing entry stays.
Result<std::vector<DiscoverableSkill>> fetch_repo_skills(RepoSkillsCache& cache, const database::dao::SkillRepo& repo,
                                                         bool force_refresh, const RepoDownloadLimits& limits) {
    if (!force_refresh) {
        if (auto cached = cache.fresh(repo)) return std::move(*cached);
    }
    // Taken before the download, since the content may be outdated from that moment on; store()
    // also uses it to order overlapping fetches.
    const auto started = cache.now();
    ExtractedRepo extracted = TRY(download_repo_archive(repo, limits));
    database::dao::SkillRepo used = repo;
    // The archive may come from another branch than the one asked for, and the links must name the
    // branch that was really read.
    used.branch = extracted.branch;
    std::vector<DiscoverableSkill> skills;
    TRY_VOID(collect_repo_skills(extracted.root(), extracted.root(), used, skills));
    // Stored under the requested repository, not `used`, because the next lookup asks with the
    // requested branch.
    cache.store(repo, started, skills);
    return skills;
}

SkillRepoFailure repo_fetch_failure(const database::dao::SkillRepo& repo, const AppError& error) {
    return repo_failure_entry(repo.owner, repo.name, repo.branch, error.display());
}

// The first skill with a key stays and the order is kept. Keys hold no branch, so two branches of
// one repository that both have skills/pdf give one entry, from the one listed first.
std::vector<DiscoverableSkill> dedup_discovered_skills_by_key(std::vector<DiscoverableSkill> skills) {
    // Keys are compared as they are: folding case would merge skills that are different
    // folders of a repository, and the installed rows keep their keys exactly.
    std::set<std::string> seen;
    std::vector<DiscoverableSkill> out;
    for (auto& skill : skills)
        if (seen.insert(skill.key).second) out.push_back(std::move(skill));
    return out;
}

// Lower-cases each name once instead of at every comparison. The sort is stable, so names that
// differ in case alone keep their discovery order.
void sort_discovered_skills_by_name(std::vector<DiscoverableSkill>& skills) {
    std::vector<std::pair<std::string, DiscoverableSkill>> keyed;
    keyed.reserve(skills.size());
    // std::move is only a cast here; the skill is moved from when the pair is built, after
    // to_lower has read the name.
    for (auto& skill : skills) keyed.emplace_back(core::text::to_lower(skill.name), std::move(skill));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    skills.clear();
    for (auto& [lowered, skill] : keyed) skills.push_back(std::move(skill));
}

// One failing repository does not stop the others: its error goes into `failures` and the
// remaining skills are still returned.
DiscoverSkillsResult discover_skills_with_failures(RepoSkillsCache& cache,
                                                   const std::vector<database::dao::SkillRepo>& repos,
                                                   bool force_refresh, const RepoDownloadLimits& limits) {
    std::vector<const database::dao::SkillRepo*> enabled;
    for (const auto& repo : repos)
        if (repo.enabled) enabled.push_back(&repo);
    // One thread per repository: each spends its time waiting on the network.
    std::vector<std::future<Result<std::vector<DiscoverableSkill>>>> running;
    // The tasks use the caller's cache, repositories and limits by reference or pointer. Futures
    // from std::async wait for their task when destroyed, so no task outlives this call, even if
    // an exception leaves it early.
    for (const auto* repo : enabled)
        running.push_back(std::async(std::launch::async, [&cache, repo, force_refresh, &limits] {
            return fetch_repo_skills(cache, *repo, force_refresh, limits);
        }));
    DiscoverSkillsResult result;
    for (std::size_t i = 0; i < enabled.size(); ++i) {
        // Results are collected in list order, not in order of completion, so which duplicate wins
        // below does not depend on network speed.
        auto fetched = running[i].get();
        if (fetched) {
            for (auto& skill : *fetched) result.skills.push_back(std::move(skill));
            continue;
        }
        skill_log()->warn("获取仓库 {}/{} 技能失败: {}", enabled[i]->owner, enabled[i]->name,
                          fetched.error().display());
        result.failures.push_back(repo_fetch_failure(*enabled[i], fetched.error()));
    }
    result.skills = dedup_discovered_skills_by_key(std::move(result.skills));
    sort_discovered_skills_by_name(result.skills);
    return result;
}

std::vector<DiscoverableSkill> discover_skills(RepoSkillsCache& cache,
                                               const std::vector<database::dao::SkillRepo>& repos, bool force_refresh) {
    return discover_skills_with_failures(cache, repos, force_refresh).skills;
}

// Follows the same depth-first order as collect_repo_skills but skips hidden folders and does not
// read the SKILL.md. If `dir` itself holds one, it is the sole result.
std::vector<fs::path> list_repo_skill_dirs(const fs::path& dir) {
    std::vector<fs::path> found;
    std::vector<fs::path> stack{dir};
    LinkGuard links;
    while (!stack.empty()) {
        const fs::path current = std::move(stack.back());
        stack.pop_back();
        if (has_skill_md(current)) {
            found.push_back(current);
            continue;
        }
        std::error_code ec;
        fs::directory_iterator it(current, ec);
        // An unreadable folder is passed over, so the list can be incomplete without any sign of
        // it.
        if (ec) continue;
        std::vector<fs::path> children;
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (!hidden(it->path()) && is_dir_following_links(*it) && links.first_visit(*it))
                children.push_back(it->path());
        }
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return found;
}

// Searches depth first, so a match deep inside an earlier folder wins over a shallower one in a
// later folder. There is no link guard; the depth limit is what ends a link cycle.
std::optional<fs::path> find_skill_dir_by_name(const fs::path& dir, std::string_view wanted, int depth) {
    if (depth >= kNameSearchDepth) return std::nullopt;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (!is_dir_following_links(*it) || hidden(it->path())) continue;
        // A folder with the right name but no SKILL.md is no match, yet it is still searched
        // below.
        if (ascii_iequal(path_display(it->path().filename().native()), wanted) && has_skill_md(it->path()))
            return it->path();
        if (auto below = find_skill_dir_by_name(it->path(), wanted, depth + 1)) return below;
    }
    return std::nullopt;
}

// Tries four ways, strictest first: the exact path, a folder with the same last name, a single
// SKILL.md that declares the name, and the repository root.
std::optional<fs::path> locate_skill_dir_in_repo(const fs::path& root, std::string_view directory) {
    // White space of every kind around the value and around each name goes.
    const std::string_view stored = core::text::trim_white_space(directory);
    fs::path relative;
    std::string wanted;
    std::size_t start = 0;
    // "skills//pdf/" gives the relative path skills/pdf and the wanted name "pdf"; the empty
    // pieces are skipped. A value that starts with a separator, or is empty, stops with end == 0.
    while (start <= stored.size()) {
        std::size_t end = stored.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = stored.size();
        const std::string_view raw = stored.substr(start, end - start);
        start = end + 1;
        if (raw.empty()) {
            if (end == 0) return std::nullopt; // a root
            continue;
        }
        const std::string_view part = core::text::trim_white_space(raw);
        // Refuses "..", also with white space around it, so the joined path cannot climb out of
        // the root by its components.
        if (part.empty() || part == "." || part == ".." || raw == "." || raw == "..") return std::nullopt;
        if (relative.empty() && part.size() >= 2 && part[1] == ':') return std::nullopt; // a drive
        relative /= core::text::path_from_text(std::string(part));
        wanted = std::string(part);
    }
    if (wanted.empty()) return std::nullopt;

    std::error_code ec;
    const fs::path direct = root / relative;
    if (fs::is_directory(direct, ec) && fs::is_regular_file(direct / "SKILL.md", ec)) return direct;
    if (auto by_name = find_skill_dir_by_name(root, wanted)) {
        skill_log()->info("Skill directory '{}' not found at direct path, using fallback: {}", directory,
                          path_display(by_name->native()));
        return by_name;
    }
    std::vector<fs::path> declared;
    for (const fs::path& candidate : list_repo_skill_dirs(root))
        if (skill_md_name_matches(candidate, wanted)) declared.push_back(candidate);
    // Uniqueness is required because a declared name is free text that several folders may share;
    // picking one could install the wrong skill.
    if (declared.size() == 1) {
        skill_log()->info("Skill directory '{}' resolved from SKILL.md metadata: {}", directory,
                          path_display(declared.front().native()));
        return declared.front();
    }
    if (declared.size() > 1) {
        skill_log()->warn("Multiple skill directories declare metadata name '{}'; refusing ambiguous install", wanted);
        return std::nullopt;
    }
    // Serves repositories that are one skill as a whole: collect_repo_skills gives such a skill
    // the repository's name as its directory, and usually no folder of that name exists inside.
    if (fs::is_regular_file(root / "SKILL.md", ec)) {
        skill_log()->info("Skill directory '{}' not found, but SKILL.md exists at root, using repo root", directory);
        return root;
    }
    return std::nullopt;
}

} // namespace quvix::services::skill
