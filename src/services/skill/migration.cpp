/*
 * Turns per-client skill folders into a single store, and moves that store from one root to the
 * other. The import builds a map from skill name to clients, out of the saved snapshot or a folder
 * scan, fills the store with folders it lacks, then replaces the skill rows with one per map
 * entry. The move runs in phases: while the old store still stands it proves which client entries
 * are copies of a stored skill, then it moves each folder, saves the new location, and only then
 * re-points the clients. Trouble with a single skill's name, move or replacement is gathered in
 * the result, while a failed shared step ends the call.
 */
#include "services/skill/migration.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/registry.h"
#include "core/text/unicode.h"
#include "database/dao/settings.h"
#include "database/dao/skills.h"
#include "services/skill/agents_lock.h"
#include "services/skill/content_hash.h"
#include "services/skill/dirs.h"
#include "services/skill/native_copy.h"
#include "services/skill/placement.h"
#include "services/skill/repo.h"
#include "services/skill/store.h"
#include "settings/accessors.h"

namespace quvix::services::skill {

namespace fs = std::filesystem;

namespace {

// Blanked at the end of an import. Blank text reads as no snapshot, so a further import would scan
// the folders instead.
constexpr std::string_view kSnapshotKey = "skills_ssot_migration_snapshot";

// Whole seconds since the Unix epoch; the cast drops the fraction, so 12.9 s gives 12.
std::int64_t migration_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An absent, blank or unparsable value gives no rows, which the caller takes as having no
// snapshot. A failed read would look the same here, so the caller returns that error before it
// calls.
std::vector<LegacySkillMigrationRow> read_snapshot(database::DatabaseHandle& db,
                                                   Result<std::optional<std::string>> raw) {
    (void)db;
    std::vector<LegacySkillMigrationRow> rows;
    // The order of the tests matters: `*raw` may be read only after a successful read, and `**raw`
    // only when a value is present.
    if (!raw || !*raw || core::text::trim_white_space(**raw).empty()) return rows;
    auto parsed = core::codec::read_text_as<std::vector<LegacySkillMigrationRow>>(**raw);
    if (!parsed) {
        skill_log()->warn("解析 skills 迁移快照失败，将回退到文件系统扫描: {}", parsed.error().text());
        return rows;
    }
    return std::move(*parsed);
}

// The directory as the error list shows it: control and other unprintable characters escaped.
std::string escaped_dir(std::string_view directory) {
    std::string quoted = debug_quoted(directory);
    // Cuts the quote mark at each end: a 5-character name with nothing to escape is quoted to 7
    // characters and comes back as 5.
    return quoted.substr(1, quoted.size() - 2);
}

// A client entry proved to be a copy of the stored skill before the move, with the state seen
// then. It is replaced afterwards only if that state still holds.
struct Relink {
    std::string directory;
    fs::path client_path;
    NativeCopySnapshot snapshot;
};

// Has to run while the skill is still at `source`, because the proof compares the client entry
// with the store folder. An absent entry, a foreign one and a failed check all give nullopt, so no
// replacement is planned for them.
std::optional<NativeCopySnapshot> managed_copy(const fs::path& source, const fs::path& client_path,
                                               std::string_view directory) {
    auto state = verify_native_skill_copy(source, client_path, directory);
    if (!state || std::holds_alternative<NativeAbsent>(*state)) return std::nullopt;
    return *state;
}

// The new store's folder, made; never one of the clients' own skills folders.
Result<void> make_skill_store_target(const fs::path& target_root) {
    std::error_code ec;
    // A folder that already exists leaves `ec` clear, so moving back to a root used earlier
    // passes.
    fs::create_directories(target_root, ec);
    if (ec) return app_error_io(target_root, IoError::from_error_code(ec));
    for (AppType app : all_app_types()) {
        // Skipped before its folder is asked for, since an error from client_skills_dir would end
        // the whole migration.
        if (clients::client_module(app).skills()->skill_dir_kind() == clients::SkillDirKind::None) continue;
        fs::path dir = TRY(client_skills_dir(app));
        // In a shared folder the stored skill and the client's entry for it would be the same
        // path, and replacing the entry would hit the stored skill itself.
        if (same_path(dir, target_root))
            return AppError::message(fmt::format("Skill 存储目录不能与 {} 的 Skills 目录相同: {}",
                                                 client_variant_name(app), core::text::path_to_text(target_root)));
    }
    return {};
}

// A client whose skills are present rather than flagged and whose folder may have held the
// store itself: its copies are put back after the move (or refilled, when the store was its
// folder).
struct StoreHolder {
    AppType app;
    fs::path dir;
    // Decides which list below is filled: `replace` when true, `moves` when false.
    bool is_source = false;
    // Directory name with the state seen before the move; the entry is compared with it again
    // before it is replaced.
    std::vector<std::pair<std::string, NativeCopySnapshot>> moves;
    // Names only: the entry in this folder was the stored skill itself, so there is no copy state
    // to compare with.
    std::vector<std::string> replace;
};

// The clients whose skills are present rather than flagged: those that may hold the store (or
// whose folder is the store itself), and the others, whose copies are relinked like a native
// client's.
struct PresentSkillClients {
    std::vector<StoreHolder> holders;
    std::vector<AppType> present_copies;
};

// Puts each NativeByPresence client in exactly one of the two lists; clients of other kinds go in
// neither. An unresolvable folder ends the search with its error, before anything has been moved.
Result<PresentSkillClients> find_present_skill_clients(const fs::path& source_root) {
    PresentSkillClients out;
    for (const auto* module : clients::all_client_modules()) {
        const clients::SkillsFolder* folder = module->skills();
        if (folder->skill_dir_kind() != clients::SkillDirKind::NativeByPresence) continue;
        const fs::path dir = TRY(client_skills_dir(module->app()));
        // A folder that is the store itself (Oh My Pi follows Pi's agent folder) holds no copy
        // to compare: it is refilled from the new store like Pi's.
        const bool is_source = same_path(dir, source_root);
        // Either reason is enough to be a holder: a client that may not hold the store still
        // becomes one when its folder equals `source_root`.
        if (!folder->may_hold_skill_store() && !is_source) {
            out.present_copies.push_back(module->app());
            continue;
        }
        // Both lists start empty and are filled skill by skill, once the skill's folder has been
        // moved.
        out.holders.push_back({module->app(), dir, is_source, {}, {}});
    }
    return out;
}

// Moves a skill's folder into the new store, copying it (and removing the original) where it
// cannot be renamed.
Result<void> move_skill_dir(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // A rename fails across file systems, for example; the copy below then takes over.
    fs::rename(from, to, ec);
    if (!ec) return {};
    // A failed copy returns here, before the original is removed. Once the copy stands, the
    // outcome of the removal does not change the result.
    TRY_VOID(copy_skill_tree(from, to));
    (void)remove_path(from);
    return {};
}

// After the move: the clients' copies that were ours point at the new store again, every
// client's skills are synced, and the store holders get theirs back.
void put_skill_copies_back(database::DatabaseHandle& db, const fs::path& target_root,
                           const std::vector<Relink>& relinks, const std::vector<StoreHolder>& holders,
                           const std::function<void(std::string_view, const AppError&)>& add_error) {
    // The entry is compared with its snapshot, not with the store, which has a new path by now. A
    // changed entry is left as it is and reported, and the loop goes on with the next one.
    for (const auto& relink : relinks) {
        if (auto done = replace_pi_skill_if_unchanged(target_root / core::text::path_from_text(relink.directory),
                                                      relink.client_path, relink.directory, relink.snapshot);
            !done)
            add_error(relink.directory, done.error());
    }
    for (AppType app : all_app_types()) (void)resync_client_skills(db, app);
    for (const auto& holder : holders) {
        // The same check as for the relinks, with the client path rebuilt from the holder's
        // folder.
        for (const auto& [directory, snapshot] : holder.moves) {
            if (auto done = replace_pi_skill_if_unchanged(target_root / core::text::path_from_text(directory),
                                                          holder.dir / core::text::path_from_text(directory), directory,
                                                          snapshot);
                !done)
                add_error(directory, done.error());
        }
        // These skills were moved out of the client's own folder, so they are placed anew from the
        // store without a snapshot check.
        for (const auto& directory : holder.replace) {
            if (auto done = sync_skill_to_app(directory, holder.app); !done) add_error(directory, done.error());
        }
    }
}

} // namespace

// The steps that can fail on outside state, reading the snapshot and copying folders, come before
// the old rows are deleted, so an error there leaves the existing rows in place.
Result<std::uint64_t> import_legacy_skills_to_ssot(database::DatabaseHandle& db) {
    auto guard = lock_skills_state_write();
    const fs::path root = TRY(skills_store_root());
    const auto locked = read_agents_lock_skills();

    auto raw = database::dao::read_setting(db, kSnapshotKey);
    // Ends the import instead of counting as no snapshot: the scan would then also take in folders
    // that the snapshot does not name.
    if (!raw) return std::unexpected(std::move(raw).error());
    const auto snapshot = read_snapshot(db, std::move(raw));
    // Taken from the raw rows, before names and clients are checked. If every row is refused the
    // snapshot still counts, so the scan adds no names and the import writes 0 rows.
    const bool has_snapshot = !snapshot.empty();

    std::map<std::string, SkillApps> imports;
    for (const auto& row : snapshot) {
        // The name is joined to the store root further down, so a refused one must not reach the
        // map.
        if (!validate_skill_dir_name(row.directory)) {
            skill_log()->warn("跳过 SSOT 迁移快照中非法的 directory: {}", row.directory);
            continue;
        }
        auto app = parse_app_type(row.app_type);
        // Tested before `imports[...]` creates an entry, so a skill named only for unknown clients
        // does not enter the map.
        if (!app) continue;
        // Rows for the same directory merge: two rows for `a` with two different clients give one
        // entry with both flags set.
        mcp_apps_set_enabled(imports[row.directory], *app, true);
    }

    // With a snapshot the scan only supplies missing store folders for the names it lists; without
    // one it also decides which skills exist and which clients have them.
    for (AppType app : all_app_types()) {
        auto dir = client_skills_dir(app);
        if (!dir) continue;
        std::error_code ec;
        fs::directory_iterator it(*dir, ec);
        if (ec) continue;
        // Incrementing with an error code keeps a failing listing from throwing. It ends this
        // client's scan, and the entries met before it stay imported.
        for (const auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
            if (ec) break;
            const fs::path entry = it->path();
            std::string name = core::text::path_to_text(entry.filename());
            std::error_code probe;
            // is_directory follows links, so a linked skill folder is taken in too. A name such as
            // `.git` is left out even if it holds a SKILL.md.
            if (name.starts_with('.') || !fs::is_directory(entry, probe) || !fs::exists(entry / "SKILL.md", probe))
                continue;
            if (has_snapshot && !imports.contains(name)) continue;
            // The first client to offer a name fills the store. When a second one has a folder of
            // the same name its content is not copied, and without a snapshot only its flag is
            // added.
            if (!path_present(root / core::text::path_from_text(name)))
                TRY_VOID(copy_skill_tree(entry, root / core::text::path_from_text(name)));
            if (!has_snapshot) mcp_apps_set_enabled(imports[name], app, true);
        }
    }

    // Placed after the scan, so that the old rows go only when every needed folder has reached the
    // store.
    TRY_VOID(database::dao::delete_all_skill_rows(db));

    auto repos = database::dao::query_skill_repos(db);
    std::set<std::pair<std::string, std::string>> known;
    // An unreadable repository list does not stop the import: `known` starts empty, and
    // repositories already saved are simply upserted again.
    if (repos)
        for (const auto& r : *repos) known.emplace(r.owner, r.name);
    for (const auto& [name, apps] : imports) {
        auto origin = locked.find(name);
        if (origin == locked.end()) continue;
        const std::string& owner = origin->second.owner;
        const std::string& repo = origin->second.repo;
        // The branch is not part of the key. The map runs in name order, so if skills `a` and `b`
        // name one repository at different branches, the branch of `a` is saved and `b` is passed
        // over.
        if (known.contains({owner, repo})) continue;
        // HEAD is git's own name for the default branch, used when the lock names none.
        std::string branch = origin->second.branch.value_or("HEAD");
        // Counted as added only once saved: a refused branch or a failed save leaves the
        // repository to the next skill that names it.
        if (!validate_skill_repo_ref(owner, repo, branch)) {
            skill_log()->warn("跳过 agents lock 中坐标非法的仓库: {}/{}@{}", owner, repo, branch);
            continue;
        }
        if (auto saved = database::dao::upsert_skill_repo_row(db, {owner, repo, branch, true}); !saved) {
            skill_log()->warn("保存 skill 仓库 {}/{} 失败: {}", owner, repo, saved.error().display());
            continue;
        }
        known.emplace(owner, repo);
        skill_log()->info("从 agents lock 文件发现并添加仓库: {}/{} ({})", owner, repo, branch);
    }

    std::uint64_t written = 0;
    // Goes by the map, not by the folders, so a name from the snapshot gets its row even when no
    // client folder supplied it.
    for (const auto& [name, apps] : imports) {
        const fs::path stored = root / core::text::path_from_text(name);
        auto meta = read_skill_metadata_or_default(stored / "SKILL.md", name);
        InstalledSkill skill;
        skill.name = meta.name;
        skill.description = meta.description;
        skill.directory = name;
        skill.apps = apps;
        skill.installed_at = migration_now();
        auto origin = lookup_agents_lock_skill(locked, name);
        skill.id = std::move(origin.id);
        skill.repo_owner = std::move(origin.repo_owner);
        skill.repo_name = std::move(origin.repo_name);
        skill.repo_branch = std::move(origin.repo_branch);
        skill.readme_url = std::move(origin.readme_url);
        auto hash = skill_content_hash(stored, ExcludePythonCache::Yes);
        // The hash is optional: when it cannot be computed the field stays unset and the row is
        // written all the same.
        if (hash) skill.content_hash = *hash;
        // A failed write returns before the snapshot is blanked, so the next import can still read
        // it.
        TRY_VOID(database::dao::upsert_skill_row(db, skill));
        ++written;
    }

    (void)database::dao::write_setting(db, kSnapshotKey, "");
    skill_log()->info("Skills 迁移完成，共 {} 个", written);
    return written;
}

// With three rows, one moved, one already present at the target and one whose move fails, the
// result is 1 migrated, 1 skipped and 1 error, and the new location is saved all the same.
Result<SkillStorageMigrationResult> migrate_skill_storage_location(database::DatabaseHandle& db,
                                                                   settings::SkillStorageLocation target) {
    auto guard = lock_skills_state_write();
    SkillStorageMigrationResult result;
    if (target == settings::get_skill_storage_location()) return result;

    // Has to be read before the new location is saved at the end, as it is the root the skills are
    // moved out of.
    const fs::path source_root = TRY(skills_store_root());
    const fs::path target_root = skills_store_root_for(target);
    TRY_VOID(make_skill_store_target(target_root));

    auto rows = TRY(database::dao::query_all_skills(db));
    auto [holders, present_copies] = TRY(find_present_skill_clients(source_root));

    std::vector<Relink> relinks;
    auto add_error = [&](std::string_view directory, const AppError& error) {
        result.errors.push_back(fmt::format("{}: {}", escaped_dir(directory), error.display()));
    };

    for (const auto& [id, row] : rows) {
        // Checked before the name is joined to either root. A refused name is listed as an error
        // and is not counted as skipped.
        if (auto valid = validate_skill_dir_name(row.directory); !valid) {
            add_error(row.directory, valid.error());
            continue;
        }
        const fs::path from = source_root / core::text::path_from_text(row.directory);
        const fs::path to = target_root / core::text::path_from_text(row.directory);
        // Either there is nothing to move, or the target already has an entry of that name, which
        // is kept as it is and not merged.
        if (!path_present(from) || path_present(to)) {
            ++result.skipped_count;
            continue;
        }
        // Runs parallel to `holders` by index. The states wait here until the move has succeeded,
        // so a failed move plans no holder replacement.
        std::vector<std::optional<NativeCopySnapshot>> holder_snapshots(holders.size());
        for (std::size_t i = 0; i < holders.size(); ++i)
            if (!holders[i].is_source)
                holder_snapshots[i] =
                    managed_copy(from, holders[i].dir / core::text::path_from_text(row.directory), row.directory);
        // The native clients' copies follow the store when it moves.
        for (AppType app : native_skill_clients()) {
            // These clients are asked only for skills their flag enables; the clients in
            // `present_copies` below have no such test, because there the copy's presence is what
            // counts.
            if (!mcp_apps_is_enabled(row.apps, app)) continue;
            auto dir = client_skills_dir(app);
            if (!dir) continue;
            if (auto snap = managed_copy(from, *dir / core::text::path_from_text(row.directory), row.directory))
                relinks.push_back({row.directory, *dir / core::text::path_from_text(row.directory), *snap});
        }
        for (AppType app : present_copies) {
            const fs::path dir = TRY(client_skills_dir(app));
            if (auto snap = managed_copy(from, dir / core::text::path_from_text(row.directory), row.directory))
                relinks.push_back({row.directory, dir / core::text::path_from_text(row.directory), *snap});
        }

        if (auto moved = move_skill_dir(from, to); !moved) {
            add_error(row.directory, moved.error());
            continue;
        }
        ++result.migrated_count;
        for (std::size_t i = 0; i < holders.size(); ++i) {
            // A source holder had the skill itself moved out of its folder, so it needs a new
            // placement; the others need one only where a copy was proved.
            if (holders[i].is_source)
                holders[i].replace.push_back(row.directory);
            else if (holder_snapshots[i])
                holders[i].moves.emplace_back(row.directory, *holder_snapshots[i]);
        }
    }

    // Comes before the clients are synced: resync_client_skills and sync_skill_to_app get no store
    // path from here, so the new location has to be settled first.
    TRY_VOID(settings::set_skill_storage_location(target));

    put_skill_copies_back(db, target_root, relinks, holders, add_error);
    skill_log()->info("Skill 存储迁移完成: {} 迁移, {} 跳过, {} 错误", result.migrated_count, result.skipped_count,
                      result.errors.size());
    return result;
}

} // namespace quvix::services::skill
