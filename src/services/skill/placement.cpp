/*
 * Keeps the entry for a skill in a client's skills directory in step with the flags on its row.
 * The other paths place through sync_skill_to_app, which resolves store and client directories,
 * refuses foreign entries, and then links or copies. Toggling either changes the folder and then
 * the row, or, for clients that ask for one step, parks the old entry so both can be undone
 * together. Resynchronisation first clears stale entries from managed clients and then places each
 * enabled skill again. The record of own copies is shared state: it gains an entry after a copy
 * and loses it when a link or a removal replaces that copy.
 */
#include "services/skill/placement.h"

#include <map>
#include <random>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/registry.h"
#include "config/paths.h"
#include "core/text/ascii.h"
#include "core/text/random.h"
#include "core/text/unicode.h"
#include "database/dao/skills.h"
#include "platform/fs.h"
#include "services/skill/dirs.h"
#include "services/skill/native_copy.h"
#include "services/skill/owned_copies.h"
#include "services/skill/store.h"
#include "settings/accessors.h"

namespace quvix::services::skill {

namespace fs = std::filesystem;
using clients::SkillDirKind;

namespace {

SkillDirKind kind_of(AppType app) { return clients::client_module(app).skills()->skill_dir_kind(); }

std::string placement_text(const fs::path& p) { return core::text::path_to_text(p); }

// The copy is recorded only once replace_skill_dir has succeeded, so a failed replacement adds no
// record for a folder the service did not finish.
Result<void> copy_into_client(const fs::path& source, const fs::path& dest, std::string_view directory, AppType app) {
    TRY_VOID(replace_skill_dir(source, dest, directory));
    record_own_copy(dest);
    skill_log()->debug("Skill {} 已通过复制同步到 {}", directory, client_variant_name(app));
    return ok();
}

// Whatever sits at `dest` is removed without a check, so the caller must already have settled that
// it may go. The copy record is dropped before linking, because from here on the path holds a link
// or nothing.
Result<void> link_into_client(const fs::path& source, const fs::path& dest) {
    if (path_present(dest)) TRY_VOID(remove_path(dest));
    forget_own_copy(dest);
    return create_dir_link(source, dest);
}

std::string random_suffix() { return core::text::unique_random_alphanumeric(6); }

// A fresh folder in `dir` that did not exist before; removed with its content when dropped.
class ToggleTempDir {
  public:
    static Result<ToggleTempDir> create(const fs::path& dir) {
        // create_directory returns false without an error when the name is already taken; only
        // that case leads to another suffix, at most 16 times. A real error, such as a missing
        // parent or no permission, ends the attempt at once.
        for (int attempt = 0; attempt < 16; ++attempt) {
            fs::path candidate = dir / core::text::path_from_text((".tandro-toggle-" + random_suffix()));
            std::error_code ec;
            if (fs::create_directory(candidate, ec)) return ToggleTempDir(candidate);
            if (ec) return app_error_io(candidate, IoError::from_error_code(ec));
        }
        return AppError::message("could not create a temporary directory in " + placement_text(dir));
    }
    // Emptying the source's path hands over ownership: the moved-from object's destructor then
    // returns early instead of deleting the folder the new object still uses.
    ToggleTempDir(ToggleTempDir&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    ToggleTempDir(const ToggleTempDir&) = delete;
    ToggleTempDir& operator=(const ToggleTempDir&) = delete;
    ToggleTempDir& operator=(ToggleTempDir&&) = delete;
    // Clean-up is best effort, since a destructor has no way to report the error. Links inside the
    // folder are not followed, so a parked link into the store goes without taking the stored
    // skill with it.
    ~ToggleTempDir() {
        if (m_path.empty()) return;
        std::error_code ec;
        ec = platform::remove_tree_not_following_links(m_path);
    }
    const fs::path& path() const { return m_path; }

  private:
    explicit ToggleTempDir(fs::path p) : m_path(std::move(p)) {}
    fs::path m_path;
};

// An update that matches no row is turned into an error. toggle_as_one_step depends on that: a
// skill whose row has vanished makes it undo the folder change rather than report success.
Result<void> write_flags(database::DatabaseHandle& db, const InstalledSkill& skill, std::string_view id) {
    bool updated = TRY(database::dao::update_skill_app_flags(db, skill.id, skill.apps));
    if (!updated) return AppError::message(fmt::format("Skill no longer installed: {}", id));
    return ok();
}

// Kimi, DeepSeek Harness, Antigravity and Copilot: the previous entry is parked first, so a
// failed flag write can put the folder back exactly as it was.
Result<void> toggle_as_one_step(database::DatabaseHandle& db, InstalledSkill skill, std::string_view id, AppType app,
                                bool enabled) {
    // Switching off what is already off changes nothing, so an entry the client may own is not
    // even looked at. Switching on an enabled skill does go on, and so places it afresh.
    if (!enabled && !mcp_apps_is_enabled(skill.apps, app)) return ok();
    std::string name = TRY(validate_skill_dir_name(skill.directory));
    fs::path root = TRY(skills_store_root());
    fs::path source = root / core::text::path_from_text(name);
    fs::path dir = TRY(client_skills_dir_checked(root, app));
    fs::path dest = dir / core::text::path_from_text(name);
    // This check comes before anything is created or moved, so a refused entry leaves the client's
    // directory as it was.
    TRY_VOID(check_native_skill_copy(source, dest, name));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return app_error_io(dir, IoError::from_error_code(ec));

    // The temporary folder is made inside the client's own directory so that parking and restoring
    // are plain renames next to `dest`, not copies between file systems. It lives until the
    // function returns: after a success its destructor deletes the parked entry.
    ToggleTempDir temp = TRY(ToggleTempDir::create(dir));
    const fs::path parked = temp.path() / "old";
    bool was_parked = false;
    if (path_present(dest)) {
        fs::rename(dest, parked, ec);
        if (ec) return app_error_io(dest, IoError::from_error_code(ec));
        was_parked = true;
    }

    // `skill` is a by-value copy, so the new flag exists only in memory until write_flags stores
    // it. For switching off, the parking above has already taken the entry away and only the flag
    // is left to write.
    mcp_apps_set_enabled(skill.apps, app, enabled);
    Result<void> step = enabled ? sync_skill_to_app(name, app) : ok();
    if (step) step = write_flags(db, skill, id);
    if (step) return ok();

    // A failed step can leave a new or partial entry at `dest`. It has to go first, as a rename
    // does not replace a directory that still has content.
    if (path_present(dest)) {
        if (auto removed = remove_path(dest); !removed) return removed;
    }
    if (was_parked) {
        fs::rename(parked, dest, ec);
        if (ec) return app_error_io(dest, IoError::from_error_code(ec));
    }
    // After the undo the caller gets the error of the step that failed, not a result of the undo.
    return step;
}

} // namespace

// NativeByPresence and None are left out. For presence clients the folder itself is the state, so
// there is no stored flag a resynchronisation could apply.
bool is_resynced_skill_client(AppType app) {
    auto kind = kind_of(app);
    return kind == SkillDirKind::Managed || kind == SkillDirKind::Native;
}

// The checks run from the store outwards: name, source, then client directory. A bad name or a
// missing source therefore fails before any directory is created for the client. A client of kind
// None counts as success, which lets callers loop over clients without asking first.
Result<void> sync_skill_to_app(std::string_view directory, AppType app) {
    if (kind_of(app) == SkillDirKind::None) return ok();
    std::string name = TRY(validate_skill_dir_name(directory));
    fs::path root = TRY(skills_store_root());
    fs::path source = root / core::text::path_from_text(name);
    TRY_VOID(check_skill_source(source, name));
    fs::path dir = TRY(client_skills_dir_checked(root, app));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return app_error_io(dir, IoError::from_error_code(ec));
    fs::path dest = dir / core::text::path_from_text(name);

    if (is_native_skill_client(app) && path_present(dest)) TRY_VOID(check_native_skill_copy(source, dest, name));
    // The user's own skill of the same name (here or in a folder the skills directory links
    // to) is never replaced: only a link into the store or a copy the service made. One that
    // holds this very skill (the folder it was imported from) already is the placement, and
    // stays the user's: replacing it would make it a copy a later clean-up takes away.
    if (!is_native_skill_client(app) && path_present(dest) && !is_placed_by_service(root, dest)) {
        // An entry with other content fails here and the error goes to the caller; one that passes
        // is left in place and not recorded as an own copy.
        TRY_VOID(check_own_client_entry(root, source, dest));
        skill_log()->debug("Skill {} 在 {} 中已有相同内容的用户文件夹，保留不动", name, client_variant_name(app));
        return ok();
    }

    // Copy and Symlink are binding: under Symlink a failed link is returned as an error. Only Auto
    // goes on below, where a copy may stand in for a link.
    switch (settings::get_skill_sync_method()) {
    case settings::SyncMethod::Copy:
        return copy_into_client(source, dest, name, app);
    case settings::SyncMethod::Symlink:
        TRY_VOID(link_into_client(source, dest));
        skill_log()->debug("Skill {} 已通过 symlink 同步到 {}", name, client_variant_name(app));
        return ok();
    case settings::SyncMethod::Auto:
        break;
    }
    // Links do not work across a WSL share, and an existing copy stays a copy.
    if (config::is_wsl_share_path(dest) || (path_present(dest) && !is_dir_link(dest)))
        return copy_into_client(source, dest, name, app);
    // By now `dest` is either absent or a directory link, since every other kind of entry went to
    // the copy path above. The old link is removed first so that the new one can be created under
    // the same name.
    if (is_dir_link(dest)) TRY_VOID(remove_path(dest));
    if (auto linked = create_dir_link(source, dest); !linked) {
        skill_log()->warn("Symlink 创建失败，将回退到文件复制: {} -> {}. 错误: {}", placement_text(source),
                          placement_text(dest), error_chain_text(linked.error()));
        return copy_into_client(source, dest, name, app);
    }
    skill_log()->debug("Skill {} 已通过 symlink 同步到 {}", name, client_variant_name(app));
    return ok();
}

// A missing entry is a success, so removal can be repeated. An entry that is present must pass the
// check for its kind of client before it is deleted, and a failed check leaves it untouched.
Result<void> remove_skill_from_app(std::string_view directory, AppType app, const std::vector<fs::path>& preserved) {
    if (kind_of(app) == SkillDirKind::None) return ok();
    std::string name = TRY(validate_skill_dir_name(directory));
    fs::path root = TRY(skills_store_root());
    fs::path dir = TRY(client_skills_dir_checked(root, app));
    fs::path client_path = dir / core::text::path_from_text(name);
    // The overlap test comes before the ownership checks, so a preserved path ends the call with
    // success even if the entry would have failed them.
    for (const auto& keep : preserved) {
        if (paths_overlap(client_path, keep)) {
            skill_log()->debug("Skill {} 的 {} 路径与保留的原生副本相同，跳过删除", name, client_variant_name(app));
            return ok();
        }
    }
    if (path_present(client_path)) {
        if (is_native_skill_client(app))
            TRY_VOID(check_native_skill_copy(root / core::text::path_from_text(name), client_path, name));
        else
            TRY_VOID(check_own_client_entry(root, root / core::text::path_from_text(name), client_path));
        TRY_VOID(remove_path(client_path));
        // The record goes only after the removal succeeded; if remove_path fails, a copy still on
        // disk stays known as the service's own.
        forget_own_copy(client_path);
        skill_log()->debug("Skill {} 已从 {} 删除", name, client_variant_name(app));
    }
    return ok();
}

Result<void> toggle_skill_for_app(database::DatabaseHandle& db, std::string_view id, AppType app, bool enabled) {
    // The guard is held to the end of the function, so no other holder of the lock can change the
    // row between reading it and writing its flags.
    auto guard = lock_skills_state_write();
    auto row = TRY(database::dao::query_skill_by_id(db, id));
    if (!row) return AppError::message(fmt::format("Skill not found: {}", id));
    InstalledSkill skill = std::move(*row);
    const auto& module = clients::client_module(app);
    if (module.skills()->toggles_skills_as_one_step())
        return toggle_as_one_step(db, std::move(skill), id, app, enabled);

    // The folder is changed before the row is written. If placing or removing fails, the function
    // returns early and the stored flag keeps its old value.
    mcp_apps_set_enabled(skill.apps, app, enabled);
    if (enabled)
        TRY_VOID(sync_skill_to_app(skill.directory, app));
    else
        TRY_VOID(remove_skill_from_app(skill.directory, app, {}));
    // Presence clients have no stored flag to update; their state is read back from the folder
    // when skills are listed.
    if (module.skills()->skill_dir_kind() != SkillDirKind::NativeByPresence)
        TRY(database::dao::update_skill_app_flags(db, skill.id, skill.apps));
    skill_log()->info("Skill {} 的 {} 状态已更新为 {}", skill.name, client_variant_name(app), enabled);
    return ok();
}

Result<void> record_and_place_installed_skill(database::DatabaseHandle& db, const InstalledSkill& skill, AppType app) {
    fs::path root = TRY(skills_store_root());
    fs::path store_path = root / core::text::path_from_text(skill.directory);
    // The guard runs before the row is written, so a refused target needs no rollback.
    TRY_VOID(guard_native_skill_target(store_path, skill.directory, app));
    TRY_VOID(database::dao::upsert_skill_row(db, skill));
    auto placed = sync_skill_to_app(skill.directory, app);
    if (placed) return ok();
    // If deleting the row fails too, that is only logged, and the caller still receives the
    // placement error that started the rollback.
    if (auto undone = database::dao::delete_skill_row(db, skill.id); !undone)
        skill_log()->error("Failed to roll back Skill {} after sync error: {}", skill.id, undone.error().display());
    return placed;
}

Result<std::optional<InstalledSkill>> check_install_conflict(database::DatabaseHandle& db,
                                                             const std::optional<std::string>& repo_owner,
                                                             const std::optional<std::string>& repo_name,
                                                             std::string_view directory, AppType app) {
    auto rows = TRY(database::dao::query_all_skills(db));
    for (auto& [id, row] : rows) {
        // Names compare without regard to case, because `PDF` and `pdf` would be the same folder
        // on a case-insensitive file system. The first row that matches decides the outcome.
        if (!core::text::eq_ignore_ascii_case(row.directory, directory)) continue;
        // A row without an owner never counts as the same repository. A skill imported from a
        // local folder thus ends in the conflict below, shown as "unknown/unknown" when it has no
        // repository name either.
        if (row.repo_owner && row.repo_owner == repo_owner && row.repo_name == repo_name) {
            InstalledSkill skill = std::move(row);
            mcp_apps_set_enabled(skill.apps, app, true);
            TRY_VOID(database::dao::upsert_skill_row(db, skill));
            TRY_VOID(sync_skill_to_app(skill.directory, app));
            skill_log()->info("Skill {} 已存在，更新 {} 启用状态", skill.name, client_variant_name(app));
            return std::optional<InstalledSkill>(std::move(skill));
        }
        return skill_error("SKILL_DIRECTORY_CONFLICT",
                           {{"directory", std::string(directory)},
                            {"existing_repo", fmt::format("{}/{}", row.repo_owner.value_or("unknown"),
                                                          row.repo_name.value_or("unknown"))},
                            {"new_repo", fmt::format("{}/{}", repo_owner.value_or(""), repo_name.value_or(""))}},
                           "uninstallFirst");
    }
    return std::optional<InstalledSkill>();
}

// ---- resynchronisation ---------------------------------------------------------------------

Result<std::vector<SkillSyncFailure>> resync_client_skills(database::DatabaseHandle& db, AppType app) {
    std::vector<SkillSyncFailure> failures;
    if (!is_resynced_skill_client(app)) return failures;
    auto rows = TRY(database::dao::query_all_skills(db));
    fs::path root = TRY(skills_store_root());
    fs::path dir = TRY(client_skills_dir_checked(root, app));

    // The pointers refer into `rows`, which must stay unchanged while the index is used. For
    // directories that differ only in case, emplace keeps the first row, and its flags decide for
    // the entry.
    std::map<std::string, const InstalledSkill*> index;
    for (const auto& [id, row] : rows) index.emplace(core::text::to_lower(row.directory), &row);

    std::error_code ec;
    // Only the clients without skills of their own are cleaned: in mcode, Kimi, DeepSeek
    // Harness, Antigravity and Copilot an entry of any name may be the client's.
    if (kind_of(app) == SkillDirKind::Managed && fs::is_directory(dir, ec)) {
        fs::directory_iterator it(dir, ec);
        if (ec) return app_error_io(dir, IoError::from_error_code(ec));
        // Paths are gathered before anything is deleted, since it is unspecified whether an
        // iterator notices entries removed while it runs.
        std::vector<fs::path> entries;
        for (const auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
            if (ec) return app_error_io(dir, IoError::from_error_code(ec));
            entries.push_back(it->path());
        }
        // A failed increment turns the iterator into the end iterator and so leaves the loop
        // normally; this check is what tells an aborted listing from a complete one.
        if (ec) return app_error_io(dir, IoError::from_error_code(ec));
        for (const auto& entry : entries) {
            std::string name = core::text::path_to_text(entry.filename());
            // Names with a leading dot are passed over, which also covers the temporary folders
            // used by the one-step toggle.
            if (name.starts_with('.')) continue;
            auto found = index.find(core::text::to_lower(name));
            if (found == index.end()) {
                // A skill no row holds (uninstalled, or gone with a replaced database): only a
                // link into the store goes. A folder stays, whoever made it: after a restore it
                // may be the very folder the user once imported the skill from.
                if (is_link_into(entry, root)) TRY_VOID(remove_path(entry));
                continue;
            }
            // Enabled skills are left to the placement loop below, which refreshes or keeps the
            // entry itself.
            if (mcp_apps_is_enabled(found->second->apps, app)) continue;
            // Names compare ignoring case, so this may well be the user's own `PDF`: only a
            // link into the store or a copy the service made is taken away.
            if (!is_placed_by_service(root, entry)) {
                skill_log()->warn("{} 中的 Skill 文件夹不是 QuvixHub 创建的，保留不动: {}", client_variant_name(app),
                                  core::text::path_to_text(entry));
                continue;
            }
            TRY_VOID(remove_path(entry));
            forget_own_copy(entry);
        }
    }

    // One skill that cannot be placed does not stop the rest. Its failure is collected, whereas
    // errors from the clean-up above end the whole run for this client.
    for (const auto& [id, row] : rows) {
        if (!mcp_apps_is_enabled(row.apps, app)) continue;
        if (auto placed = sync_skill_to_app(row.directory, app); !placed) {
            skill_log()->warn("同步 skill {} 到 {} 失败，跳过该条: {}", row.directory, client_variant_name(app),
                              placed.error().display());
            failures.push_back({row.directory, error_chain_text(placed.error())});
        }
    }
    return failures;
}

Result<void> resync_app_skills_locked(database::DatabaseHandle& db, AppType app) {
    auto guard = lock_skills_state_read();
    // The returned list of failures is dropped on purpose of the signature; only an error that
    // stopped the run, such as an unreadable directory, reaches the caller.
    TRY(resync_client_skills(db, app));
    return ok();
}

std::vector<AppResyncResult> resync_skills_to_all_apps(database::DatabaseHandle& db) {
    // One read lock covers all clients, which is why the loop calls resync_client_skills and not
    // the variant that takes the lock itself.
    auto guard = lock_skills_state_read();
    std::vector<AppResyncResult> results;
    for (AppType app : all_app_types()) {
        if (!is_resynced_skill_client(app)) continue;
        AppResyncResult result;
        result.app = std::string(app_type_as_str(app));
        auto outcome = resync_client_skills(db, app);
        if (outcome) {
            result.failed_skills = std::move(*outcome);
        } else {
            result.error = error_chain_text(outcome.error());
            skill_log()->warn("重新同步 Skill 到 {} 失败: {}", client_variant_name(app), *result.error);
        }
        // Both kinds of failure count. A client with two unplaced skills has no `error`, yet `ok`
        // is false and the two are listed in `failed_skills`.
        result.ok = !result.error && result.failed_skills.empty();
        results.push_back(std::move(result));
    }
    return results;
}

} // namespace quvix::services::skill
