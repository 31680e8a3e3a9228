/*
 * Replaces an installed skill with the current copy from its repository. The row is read once
 * without the lock to plan the download, and again under the write lock to confirm that it still
 * describes the same installation. Client entries are then verified and remembered, a backup is
 * made, and the files are replaced by one of two routes, depending on whether a native client is
 * enabled. The saved row finally drives a new placement into the managed clients, whose failures
 * are only logged.
 */
#include "services/skill/update.h"

#include <chrono>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text/unicode.h"
#include "database/dao/skills.h"
#include "platform/fs.h"
#include "records/skill.h"
#include "services/skill/backup.h"
#include "services/skill/content_hash.h"
#include "services/skill/dirs.h"
#include "services/skill/discovery.h"
#include "services/skill/managed_update.h"
#include "services/skill/native_copy.h"
#include "services/skill/placement.h"
#include "services/skill/repo.h"
#include "services/skill/store.h"
#include "services/skill/update_check.h"

namespace quvix::services::skill {

namespace fs = std::filesystem;

namespace {

// A client together with what its entry looked like under the write lock, so a later step can tell
// whether it changed.
struct GuardedEntry {
    AppType app;
    RememberedClientEntry entry;
};

std::int64_t update_time_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Includes the installation time, so a skill removed and installed again during the download, say
// with 160 in place of 100, counts as another one. Client flags are left out: switching a client
// meanwhile does not stop the update, and the newer flags are used.
bool same_origin(const InstalledSkill& a, const InstalledSkill& b) {
    return a.directory == b.directory && a.repo_owner == b.repo_owner && a.repo_name == b.repo_name &&
           a.repo_branch == b.repo_branch && a.installed_at == b.installed_at;
}

// `row` must have a repository owner and name, since both are dereferenced. Fields not set here,
// such as the id, the client flags and the installation time, carry over from it.
InstalledSkill updated_record(const InstalledSkill& row, const fs::path& skill_dir, const std::string& branch,
                              const std::optional<std::string>& doc_path) {
    InstalledSkill record = row;
    const auto meta = read_skill_metadata_or_default(skill_dir / "SKILL.md", row.directory);
    record.name = meta.name;
    record.description = meta.description;
    record.repo_branch = branch;
    record.readme_url = build_readme_url(*row.repo_owner, *row.repo_name, branch,
                                         skill_md_repo_path(doc_path, row.readme_url, row.directory));
    auto hash = skill_content_hash(skill_dir, ExcludePythonCache::Yes);
    // A failed hash is stored as none; keeping the old one would describe content that has been
    // replaced.
    record.content_hash = hash ? std::optional<std::string>(std::move(*hash)) : std::nullopt;
    record.updated_at = update_time_now();
    return record;
}

} // namespace

Result<InstalledSkill> update_skill(database::DatabaseHandle& db, std::string_view id,
                                    const RepoDownloadLimits& limits) {
    auto found = TRY(database::dao::query_skill_by_id(db, id));
    if (!found) return AppError::message(fmt::format("Skill not found: {}", id));
    InstalledSkill first = std::move(*found);
    refresh_presence_flags(first.apps, first.directory);
    TRY(validate_skill_dir_name(first.directory));
    // Refused before the download, since a skill without a repository has nothing to fetch.
    if (!first.repo_owner || !first.repo_name)
        return AppError::message(fmt::format("Cannot update local skill: {}", id));
    const std::string branch = first.repo_branch.value_or("main");

    const fs::path store_root = TRY(skills_store_root());
    // Done early so that a client directory that is the store itself fails the update before
    // anything is downloaded. The check is repeated under the lock.
    for (AppType app : presence_skill_clients())
        if (mcp_apps_is_enabled(first.apps, app)) TRY(client_skills_dir_checked(store_root, app));

    // The download and the search run without the lock; the row is read again under it.
    ExtractedRepo repo =
        TRY(download_repo_archive(database::dao::SkillRepo{*first.repo_owner, *first.repo_name, branch, true}, limits));
    std::vector<DiscoverableSkill> offered;
    TRY_VOID(collect_repo_skills(repo.root(), repo.root(),
                                 database::dao::SkillRepo{*first.repo_owner, *first.repo_name, repo.branch, true},
                                 offered));
    // The result is a pointer used alongside `offered`, which therefore has to stay alive and
    // unchanged while `counterpart` is in use.
    const DiscoverableSkill* counterpart = find_remote_skill_match(offered, first.directory, first.readme_url);
    if (!counterpart) return skill_error("SKILL_DIR_NOT_FOUND", {{"path", first.directory}}, "checkRepoUrl");
    const auto located = locate_skill_dir_in_repo(repo.root(), counterpart->directory);
    if (!located)
        return skill_error(
            "SKILL_DIR_NOT_FOUND",
            {{"path", path_display((repo.root() / core::text::path_from_text(counterpart->directory)).native())}},
            "checkRepoUrl");
    // Both paths are canonicalised so that links in the temporary location do not spoil the
    // relative path. If the skill folder cannot be resolved, `doc_path` stays empty and the old
    // readme URL and directory are what remains to derive the path from.
    std::error_code ec;
    fs::path tree_root = platform::canonical_path(repo.root(), ec);
    if (ec) tree_root = repo.root();
    std::optional<std::string> doc_path;
    if (const fs::path resolved = platform::canonical_path(*located, ec); !ec)
        doc_path = skill_md_path_in_repo(resolved, tree_root);

    // Held until the function returns, so the checks, the replacement, the save and the new
    // placement form one step for other skill operations.
    const auto write_guard = lock_skills_state_write();
    auto again = TRY(database::dao::query_skill_by_id(db, id));
    if (!again) return AppError::message(fmt::format("Skill no longer installed: {}", id));
    InstalledSkill row = std::move(*again);
    // Equality with the first row also guarantees that owner and repository name are still set,
    // which updated_record relies on.
    if (!same_origin(row, first)) return AppError::message(fmt::format("Skill changed during update: {}", id));
    TRY(validate_skill_dir_name(row.directory));
    // Read again because folders may have appeared or gone while the download ran.
    refresh_presence_flags(row.apps, row.directory);
    const fs::path store_target = store_root / core::text::path_from_text(row.directory);

    std::vector<GuardedEntry> guarded;
    for (AppType app : guarded_skill_clients()) {
        if (!mcp_apps_is_enabled(row.apps, app)) continue;
        const fs::path dir = TRY(client_skills_dir_checked(store_root, app));
        const fs::path entry = dir / core::text::path_from_text(row.directory);
        // An entry that fails verification ends the update here, before the backup and before any
        // file is replaced.
        auto state = TRY(verify_native_skill_copy(store_target, entry, row.directory));
        guarded.push_back({app, {entry, std::move(state)}});
    }

    TRY_VOID(backup_before_update(row));

    // The clients whose own copies the update replaces together with the store copy.
    const std::vector<AppType> natives_of_update = native_skill_clients();
    // One enabled native client is enough to choose the joint replacement.
    bool managed = false;
    for (AppType app : natives_of_update) managed |= mcp_apps_is_enabled(row.apps, app);
    InstalledSkill saved;
    if (managed) {
        // Built from the downloaded folder because the call below takes the finished record along
        // with the files; the other route reads the store copy after replacing it.
        const InstalledSkill record = updated_record(row, *located, repo.branch, doc_path);
        std::vector<NativeUpdateTarget> natives;
        // Pi's and Oh My Pi's entries are not replaced, only checked again before anything is.
        std::vector<RememberedClientEntry> remembered;
        for (const GuardedEntry& g : guarded) {
            if (std::find(natives_of_update.begin(), natives_of_update.end(), g.app) == natives_of_update.end()) {
                remembered.push_back(g.entry);
                continue;
            }
            // A link is passed with its target and a copy without one, so the two can be told
            // apart during the replacement. Any other state adds no target.
            if (const auto* linked = std::get_if<NativeLinked>(&g.entry.seen))
                natives.push_back({g.entry.path, linked->target});
            else if (std::holds_alternative<NativeCopied>(g.entry.seen))
                natives.push_back({g.entry.path, std::nullopt});
        }
        saved =
            TRY(apply_managed_skill_update(*located, store_target, row.directory, natives, remembered, {}, record, db));
    } else {
        TRY_VOID(replace_skill_dir(*located, store_target, row.directory));
        const InstalledSkill record = updated_record(row, store_target, repo.branch, doc_path);
        // Compares the entries with their remembered state before the new row is saved; a mismatch
        // returns an error.
        for (const GuardedEntry& g : guarded) TRY_VOID(recheck_client_skill_entry(g.entry, row.directory));
        saved = TRY(save_updated_skill_metadata(db, record));
    }

    // The flags returned to the caller show what the directories hold after the replacement.
    refresh_presence_flags(saved.apps, saved.directory);
    // The clients that link or copy from the store are placed again.
    for (AppType app : managed_skill_clients()) {
        if (!mcp_apps_is_enabled(saved.apps, app)) continue;
        // The new version is already saved at this point, so a failed placement is logged and the
        // remaining clients still get their turn.
        if (auto placed = sync_skill_to_app(saved.directory, app); !placed)
            skill_log()->warn("同步更新后的 skill 到 {} 失败: {}", app_type_as_str(app), placed.error().display());
    }
    skill_log()->info("Skill {} 更新成功", saved.name);
    return saved;
}

} // namespace quvix::services::skill
