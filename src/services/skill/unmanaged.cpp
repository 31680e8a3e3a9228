#include "services/skill/unmanaged.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text/unicode.h"
#include "database/dao/skills.h"
#include "platform/fs.h"
#include "services/skill/agents_lock.h"
#include "services/skill/content_hash.h"
#include "services/skill/dirs.h"
#include "services/skill/native_copy.h"
#include "services/skill/placement.h"
#include "services/skill/repo.h"
#include "services/skill/store.h"

namespace quvix::services::skill {

namespace {

namespace fs = std::filesystem;

struct UnmanagedSource {
    std::string label;
    fs::path dir;
};

// Every client's skills directory in client order, the shared agents folder, the store. With
// the store in the shared folder that folder is visited twice, once under each label.
std::vector<UnmanagedSource> unmanaged_sources() {
    std::vector<UnmanagedSource> out;
    for (AppType app : all_app_types())
        if (auto dir = client_skills_dir(app)) out.push_back({std::string(app_type_as_str(app)), *dir});
    if (auto agents = agents_skills_dir_if_exists()) out.push_back({"agents", *agents});
    if (auto root = skills_store_root()) out.push_back({"quvix", *root});
    return out;
}

bool unmanaged_is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool unmanaged_exists(const fs::path& p) {
    std::error_code ec;
    return platform::entry_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// A SKILL.md there, file or folder, links followed: a link that leads nowhere is none.
bool unmanaged_holds_skill_md(const fs::path& dir) {
    std::error_code ec;
    return fs::exists(dir / "SKILL.md", ec);
}

// Name and description from the folder's SKILL.md; the folder's name when it gives none.
SkillNameAndDescription unmanaged_metadata(const fs::path& skill_dir, const std::string& fallback) {
    return read_skill_metadata_or_default(skill_dir / "SKILL.md", fallback);
}

std::int64_t unmanaged_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

Result<std::vector<UnmanagedSkill>> scan_unmanaged_skills_in_dirs(database::DatabaseHandle& db) {
    auto guard = lock_skills_state_read();
    std::set<std::string, std::less<>> managed;
    for (const auto& [id, row] : TRY(database::dao::query_all_skills(db))) managed.insert(row.directory);

    std::vector<UnmanagedSkill> found;
    std::map<std::string, std::size_t, std::less<>> by_name;
    for (const auto& source : unmanaged_sources()) {
        std::error_code ec;
        fs::directory_iterator it(source.dir, ec);
        if (ec) continue;
        // An entry that cannot be read ends only this folder's listing, never the scan.
        for (const auto end = fs::directory_iterator(); !ec && it != end; it.increment(ec)) {
            const fs::path path = it->path();
            if (!unmanaged_is_dir(path)) continue;
            // As text: a name that is not UTF-8 is shown with its bad bytes replaced.
            std::string name = core::text::path_to_text(path.filename());
            if (name.empty() || name.front() == '.' || managed.contains(name)) continue;
            if (!unmanaged_holds_skill_md(path)) continue;
            if (auto seen = by_name.find(name); seen != by_name.end()) {
                found[seen->second].found_in.push_back(source.label);
                continue;
            }
            auto meta = unmanaged_metadata(path, name);
            by_name.emplace(name, found.size());
            found.push_back({name, meta.name, meta.description, {source.label}, core::text::path_to_text(path)});
        }
    }
    return found;
}

namespace {

// The first place holding an entry of that name, in scanning order.
std::optional<UnmanagedSource> unmanaged_source_of(const std::vector<UnmanagedSource>& sources,
                                                   const std::string& name) {
    // The first source wins; every source that holds the name is said, so that a user who
    // wonders which copy was taken can see the others.
    std::optional<UnmanagedSource> first;
    for (const auto& s : sources) {
        if (!unmanaged_exists(s.dir / core::text::path_from_text(name))) continue;
        skill_log()->debug("Skill '{}' found in source '{}'", name, s.label);
        if (!first) first = s;
    }
    return first;
}

// Takes the skill into a client that keeps copies of its own. A link there pointing elsewhere
// is only re-pointed when its content equals the store copy; any other entry must be the own
// copy. Then the skill is placed when nothing is there.
Result<void> place_into_native_client(const fs::path& root, const fs::path& managed, const std::string& name,
                                      AppType app) {
    const fs::path entry = TRY(client_skills_dir_checked(root, app)) / core::text::path_from_text(name);
    if (is_dir_link(entry) && !same_path(entry, managed)) {
        if (TRY(skill_tree_fingerprint(entry)) != TRY(skill_tree_fingerprint(managed)))
            return AppError::message(
                fmt::format("Skill 与托管副本内容不同，拒绝替换链接: {}", core::text::path_to_text(entry)));
        auto snapshot = TRY(verify_native_skill_copy(entry, entry, name));
        TRY_VOID(replace_pi_skill_if_unchanged(managed, entry, name, snapshot));
    } else {
        TRY_VOID(guard_native_skill_target(managed, name, app));
    }
    if (!path_present(entry)) TRY_VOID(sync_skill_to_app(name, app));
    return {};
}

std::string unmanaged_join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
    return out;
}

} // namespace

namespace {

// Repositories the shared lock file names for the selected folders join the list.
void add_repos_the_lock_names(database::DatabaseHandle& db, const std::vector<ImportSkillSelection>& selections,
                              const std::map<std::string, LockedRepoSkill>& lock) {
    auto log = skill_log();
    auto listed = database::dao::query_skill_repos(db);
    std::set<std::pair<std::string, std::string>> known;
    if (listed)
        for (const auto& r : *listed) known.emplace(r.owner, r.name);
    for (const auto& sel : selections) {
        auto entry = lock.find(sel.directory);
        if (entry == lock.end()) continue;
        const auto& origin = entry->second;
        // Listed, or added by this import: a refused or unsaved one is tried again for the
        // next selection that names it.
        if (known.contains({origin.owner, origin.repo})) continue;
        const std::string branch = origin.branch.value_or("HEAD");
        if (!validate_skill_repo_ref(origin.owner, origin.repo, branch)) {
            log->warn("跳过 agents lock 中坐标非法的仓库: {}/{}@{}", origin.owner, origin.repo, branch);
            continue;
        }
        if (auto saved = database::dao::upsert_skill_repo_row(db, {origin.owner, origin.repo, branch, true}); !saved) {
            log->warn("保存 skill 仓库 {}/{} 失败: {}", origin.owner, origin.repo, saved.error().display());
            continue;
        }
        known.emplace(origin.owner, origin.repo);
        log->info("从 agents lock 文件发现并添加仓库: {}/{} ({})", origin.owner, origin.repo, branch);
    }
}

// The row of an imported skill: its name and description from its SKILL.md, and the identity
// of its repository where the shared lock file names its folder.
InstalledSkill imported_skill_row(const std::map<std::string, LockedRepoSkill>& lock, const std::string& name,
                                  const fs::path& managed, const SkillApps& apps) {
    const auto meta = unmanaged_metadata(managed, name);
    auto origin = lookup_agents_lock_skill(lock, name);
    InstalledSkill row;
    row.id = origin.id;
    row.repo_owner = origin.repo_owner;
    row.repo_name = origin.repo_name;
    row.repo_branch = origin.repo_branch;
    row.readme_url = origin.readme_url;
    row.name = meta.name;
    row.description = meta.description;
    row.directory = name;
    row.apps = apps;
    row.installed_at = unmanaged_now();
    if (auto hash = skill_content_hash(managed, ExcludePythonCache::Yes)) row.content_hash = *hash;
    row.updated_at = 0;
    return row;
}

} // namespace

Result<std::vector<InstalledSkill>> import_skills_from_dirs(database::DatabaseHandle& db,
                                                            const std::vector<ImportSkillSelection>& selections) {
    auto log = skill_log();
    auto guard = lock_skills_state_write();
    const fs::path root = TRY(skills_store_root());
    const auto sources = unmanaged_sources();
    const auto lock = read_agents_lock_skills();

    add_repos_the_lock_names(db, selections, lock);

    std::vector<InstalledSkill> imported;
    std::vector<std::string> skipped_native;
    std::vector<std::string> not_enabled;
    for (const auto& sel : selections) {
        auto checked = validate_skill_dir_name(sel.directory);
        if (!checked) {
            log->warn("跳过导入：{}", checked.error().display());
            continue;
        }
        const std::string& name = sel.directory;
        auto source = unmanaged_source_of(sources, name);
        if (!source) continue;
        const fs::path from = source->dir / core::text::path_from_text(name);
        if (!unmanaged_holds_skill_md(from)) {
            log->warn("Skip importing '{}' because source '{}' has no SKILL.md", name, core::text::path_to_utf8(from));
            continue;
        }
        const fs::path managed = root / core::text::path_from_text(name);
        if (!unmanaged_exists(managed)) TRY_VOID(copy_skill_tree(from, managed));

        SkillApps apps = sel.apps;
        // Pi and Oh My Pi count a skill as enabled while its folder is in their directory; the
        // import never places into them.
        refresh_presence_flags(apps, name);

        bool abandoned = false;
        // The clients that keep copies of their own: the service only takes over an entry it
        // can prove equal to the store copy.
        for (AppType app : native_skill_clients()) {
            if (!mcp_apps_is_enabled(apps, app)) continue;
            auto placed = place_into_native_client(root, managed, name, app);
            if (!placed) {
                skipped_native.push_back(fmt::format("{}: {}", name, placed.error().display()));
                abandoned = true;
                break;
            }
        }
        if (abandoned) continue;

        for (AppType app : managed_skill_clients()) {
            if (!mcp_apps_is_enabled(apps, app) || present_in_client_skills_dir(name, app)) continue;
            if (auto synced = sync_skill_to_app(name, app); !synced) {
                const std::string why = error_chain_text(synced.error());
                log->warn("导入 Skill {} 时同步到 {} 失败: {}", name, client_variant_name(app), why);
                mcp_apps_set_enabled(apps, app, false);
                not_enabled.push_back(fmt::format("{} ({}): {}", name, app_type_as_str(app), why));
            }
        }

        InstalledSkill row = imported_skill_row(lock, name, managed, apps);
        TRY_VOID(database::dao::upsert_skill_row(db, row));
        imported.push_back(std::move(row));
    }
    log->info("成功导入 {} 个 Skills", imported.size());
    if (skipped_native.empty() && not_enabled.empty()) return imported;
    std::vector<std::string> parts;
    if (!skipped_native.empty()) parts.push_back("skipped MiniMax Code entries: " + unmanaged_join(skipped_native));
    if (!not_enabled.empty()) parts.push_back("could not enable: " + unmanaged_join(not_enabled));
    return AppError::message(fmt::format("Imported {} Skills; {}", imported.size(), unmanaged_join(parts)));
}

} // namespace quvix::services::skill
