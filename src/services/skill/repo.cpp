/*
 * Checks repository references by their text alone, works out where a skill's SKILL.md lies inside
 * its repository, and passes repository rows to and from the database. A reference goes through
 * owner, name and branch checks in that order, and a refusal carries the offending parts in its
 * error. The SKILL.md path comes either from stored text and URLs or from comparing two directory
 * paths. Listing installed skills adds flags read from the disk to the rows before they are
 * returned.
 */
#include "services/skill/repo.h"

#include "core/error.h"
#include "core/text/ascii.h"
#include "database/dao/skills.h"
#include "records/skill.h"
#include "services/skill/dirs.h"
#include "services/skill/store.h"

namespace quvix::services::skill {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool valid_owner(std::string_view owner) {
    if (owner.empty() || owner.size() > 39) return false;
    for (char c : owner)
        if (!is_ascii_alnum(c) && c != '-') return false;
    return true;
}

// "." and ".." consist of allowed characters but would mean the current or the parent directory
// once the name becomes part of a path, so they are refused by name.
bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > 100 || name == "." || name == "..") return false;
    for (char c : name)
        if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
    return true;
}

// `branch` must not be empty, because front() and back() are undefined on an empty view;
// validate_skill_repo_ref tests for that first.
bool valid_branch(std::string_view branch) {
    if (branch.size() == 4 && core::text::ascii_lower(branch) == "head") return true;
    if (branch.size() > 255) return false;
    if (branch.front() == '/' || branch.back() == '/') return false;
    if (branch.find("//") != std::string_view::npos || branch.find("@{") != std::string_view::npos) return false;
    for (char c : branch) {
        // Where char is signed, a byte from 0x80 up is negative and would look like a control
        // character. The cast keeps UTF-8 branch names valid.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
        if (std::string_view(" ~^:?*[\\#%").find(c) != std::string_view::npos) return false;
    }
    // Each part between slashes is checked on its own. For "feature/.x" the first part ends at 7,
    // the next starts at 8, and ".x" is refused for its leading dot. The last part has no slash
    // after it, so `end` becomes the length and `start` then moves past it, ending the loop.
    std::size_t start = 0;
    while (start <= branch.size()) {
        std::size_t end = branch.find('/', start);
        if (end == std::string_view::npos) end = branch.size();
        const std::string_view part = branch.substr(start, end - start);
        if (part.starts_with('.') || part.ends_with('.') || part.ends_with(".lock")) return false;
        start = end + 1;
    }
    return true;
}

std::string trim_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return std::string(text);
}

} // namespace

Result<void> validate_skill_repo_ref(std::string_view owner, std::string_view name, std::string_view branch) {
    if (!valid_owner(owner) || !valid_name(name))
        return skill_error("INVALID_REPO_REF", {{"owner", std::string(owner)}, {"name", std::string(name)}},
                           "checkRepoUrl");
    if (!branch.empty() && !valid_branch(branch))
        return skill_error(
            "INVALID_REPO_REF",
            {{"owner", std::string(owner)}, {"name", std::string(name)}, {"branch", std::string(branch)}},
            "checkRepoUrl");
    return ok();
}

// "/blob/" is looked for first, and both markers are six characters long. From
// "o/r/tree/main/skills/pdf" the rest is "main/skills/pdf" and the result "skills/pdf". A rest of
// "main" or "main/" names no path and gives nothing.
std::optional<std::string> split_github_tree_url(const std::optional<std::string>& url) {
    if (!url) return std::nullopt;
    std::string_view rest;
    if (const auto at = url->find("/blob/"); at != std::string::npos)
        rest = std::string_view(*url).substr(at + 6);
    else if (const auto tree = url->find("/tree/"); tree != std::string::npos)
        rest = std::string_view(*url).substr(tree + 6);
    else
        return std::nullopt;
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash + 1 == rest.size()) return std::nullopt;
    return std::string(rest.substr(slash + 1));
}

std::string skill_md_repo_path(const std::optional<std::string>& stored_path,
                               const std::optional<std::string>& readme_url, std::string_view directory) {
    // A stored path wins as it stands, without any check or added file name.
    if (stored_path) return *stored_path;
    const auto from_url = split_github_tree_url(readme_url);
    if (!from_url) return trim_trailing_slashes(directory) + "/SKILL.md";
    // A URL may point at the document or at its folder. "skills/pdf/SKILL.md" is returned
    // unchanged, while "skills/pdf/" loses its slash and gains the file name.
    if (from_url->ends_with("/SKILL.md") || *from_url == "SKILL.md") return *from_url;
    return trim_trailing_slashes(*from_url) + "/SKILL.md";
}

std::optional<std::string> skill_md_path_in_repo(const std::filesystem::path& skill_dir,
                                                 const std::filesystem::path& repo_root) {
    // The paths are compared component by component as text, with no disk access, so links and
    // ".." are not resolved. Whole components must match: "/a/repo2" does not lie under "/a/repo".
    // With root "/a/repo", the folder "/a/repo/skills/pdf" gives "skills/pdf/SKILL.md", and the
    // root itself gives "SKILL.md".
    auto dir = skill_dir.begin();
    for (const std::filesystem::path& root : repo_root) {
        if (root.empty()) continue; // a trailing separator
        if (dir == skill_dir.end() || *dir != root) return std::nullopt;
        ++dir;
    }
    std::string out;
    for (; dir != skill_dir.end(); ++dir) {
        if (dir->empty()) continue;
        out += path_display(dir->native());
        out += '/';
    }
    return out + "SKILL.md";
}

Result<std::vector<InstalledSkill>> list_installed_skills(database::DatabaseHandle& db) {
    auto rows = TRY(database::dao::query_all_skills(db));
    std::vector<InstalledSkill> out;
    out.reserve(rows.size());
    for (auto& [id, skill] : rows) {
        // Only the record in memory is changed here; nothing is written back to the row.
        refresh_presence_flags(skill.apps, skill.directory);
        out.push_back(std::move(skill));
    }
    return out;
}

Result<std::vector<database::dao::SkillRepo>> list_skill_repos(database::DatabaseHandle& db) {
    return database::dao::query_skill_repos(db);
}

Result<void> save_skill_repo(database::DatabaseHandle& db, const database::dao::SkillRepo& repo) {
    return database::dao::upsert_skill_repo_row(db, repo);
}

Result<void> remove_skill_repo(database::DatabaseHandle& db, std::string_view owner, std::string_view name) {
    return database::dao::delete_skill_repo_row(db, owner, name);
}

} // namespace quvix::services::skill
