/*
 * Copies a skill's folder to a timestamped backup folder and can later install it again from
 * there. Creating a backup picks a source directory, fills the new folder with the tree and then
 * meta.json, and prunes older folders last. The folder name serves as the backup id: listing hands
 * it out, and deleting and restoring turn it back into a path through backup_dir_for_id. There is
 * no index beside the folders, so a listing is rebuilt from disk. Restoring takes the skills write
 * lock itself, whereas creating relies on the caller holding it.
 */
#include "services/skill/backup.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/registry.h"
#include "clients/shared/delete_target.h"
#include "config/paths.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "database/dao/skills.h"
#include "platform/file_read.h"
#include "platform/fs.h"
#include "services/skill/content_hash.h"
#include "services/skill/dirs.h"
#include "services/skill/native_copy.h"
#include "services/skill/placement.h"
#include "services/skill/store.h"

namespace quvix::services::skill {

namespace fs = std::filesystem;

namespace {

// Upper bound for reading a meta.json, so an oversized file gives a read error instead of being
// loaded whole.
constexpr std::uint64_t kMaxMetaBytes = 1024 * 1024;

std::string backup_text(const fs::path& p) { return core::text::path_to_text(p); }

// The verified native clients are backup sources only where the skill is enabled; Pi and Oh
// My Pi always are, a foreign copy there being excluded through the preserved paths.
bool verified_only_when_enabled(AppType app) {
    return clients::client_module(app).skills()->skill_dir_kind() == clients::SkillDirKind::Native;
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Where a skill's copy may be found, in the order a backup looks: the store, then every
// client (the verified native clients only while the skill is enabled there).
std::vector<fs::path> backup_candidates(const InstalledSkill& skill, const fs::path& store_root) {
    // The store copy goes first because create_skill_backup stops at the first usable candidate; a
    // client's copy is the fallback.
    std::vector<fs::path> out{store_root / core::text::path_from_text(skill.directory)};
    for (AppType app : all_app_types()) {
        if (verified_only_when_enabled(app) && !mcp_apps_is_enabled(skill.apps, app)) continue;
        // A client whose skills folder cannot be determined is passed over, so it does not stop
        // the search in the others.
        auto dir = client_skills_dir(app);
        if (dir) out.push_back(*dir / core::text::path_from_text(skill.directory));
    }
    return out;
}

// Deletes the folders beyond the retention limit. Failures are logged and end the pruning, but
// they are not returned: the backup just made is complete, and its caller must not see it as
// failed.
void prune_backups(const fs::path& root) {
    auto warn = [](const std::string& what) { skill_log()->warn("清理旧 Skill 备份失败: {}", what); };
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return warn(app_error_io(root, IoError::from_error_code(ec)).display());
    std::vector<SkillBackupAge> entries;
    for (const auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) return warn(app_error_io(root, IoError::from_error_code(ec)).display());
        const fs::path p = it->path();
        // Links and plain files in the backup root are neither counted towards the limit nor
        // deleted.
        if (is_dir_link(p) || !it->is_directory(ec) || platform::is_link(it->path(), ec)) continue;
        std::error_code time_ec;
        auto modified = fs::last_write_time(p, time_ec);
        entries.push_back({p, time_ec ? std::nullopt : std::optional(modified)});
    }
    for (const auto& path : skill_backups_beyond_retention(std::move(entries))) {
        ec = platform::remove_tree_not_following_links(path);
        if (ec) return warn(app_error_io(path, IoError::from_error_code(ec)).display());
    }
}

} // namespace

std::vector<fs::path> skill_backups_beyond_retention(std::vector<SkillBackupAge> entries) {
    // This return also protects the loop below: the sizes are unsigned, so with fewer than 20
    // entries the subtraction would wrap to a huge bound.
    if (entries.size() <= kSkillBackupsKept) return {};
    // An unreadable time is an empty optional, which orders before every time: such a folder
    // goes first and the others are still pruned.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SkillBackupAge& a, const SkillBackupAge& b) { return a.modified < b.modified; });
    std::vector<fs::path> out;
    // With 23 entries the bound is 3, so indexes 0 to 2, the oldest after the sort, are handed out
    // for removal.
    for (std::size_t i = 0; i < entries.size() - kSkillBackupsKept; ++i) out.push_back(std::move(entries[i].path));
    return out;
}

// Creates the folder when it is missing, so listing before the first backup gives an empty list,
// not an error.
Result<fs::path> skill_backups_root() {
    fs::path root = config::resolve_app_config_dir() / "skill-backups";
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return app_error_io(root, IoError::from_error_code(ec));
    return root;
}

Result<fs::path> backup_dir_for_id(std::string_view backup_id) {
    // The test for two dots matches anywhere in the id, so "a..b" is refused as well as "..".
    if (backup_id.find("..") != std::string_view::npos || backup_id.find('/') != std::string_view::npos ||
        backup_id.find('\\') != std::string_view::npos || core::text::trim_white_space(backup_id).empty())
        return AppError::message(fmt::format("Invalid backup id: {}", backup_id));
    fs::path root = TRY(skill_backups_root());
    // Checked again once formed: "." passes the text rules but names the folder of every backup.
    fs::path folder = root / core::text::path_from_text(backup_id);
    if (!clients::shared::check_delete_target(root, folder))
        return AppError::message(fmt::format("Invalid backup id: {}", backup_id));
    return folder;
}

// Reading and parsing fail with different messages. Listing logs either one and goes on to the
// next folder, while a restore returns it.
Result<SkillBackupMetadata> read_backup_metadata(const fs::path& backup_dir) {
    fs::path file = backup_dir / "meta.json";
    auto text = platform::read_regular_file(file, kMaxMetaBytes);
    if (!text) return AppError::io_context("failed to read " + backup_text(file), std::move(text).error().io);
    auto meta = core::codec::read_text_as<SkillBackupMetadata>(*text);
    if (!meta) return AppError::message("failed to parse " + backup_text(file));
    return *meta;
}

// Succeeds with an empty optional when no source is found, so callers must tell "nothing to back
// up" from "backup failed". On success with a path, that folder holds both the tree and its
// meta.json.
Result<std::optional<fs::path>> create_skill_backup(const InstalledSkill& skill,
                                                    const std::vector<fs::path>& preserved) {
    TRY(validate_skill_dir_name(skill.directory));
    fs::path store_root = TRY(skills_store_root());
    std::optional<fs::path> source;
    for (const auto& candidate : backup_candidates(skill, store_root)) {
        std::error_code ec;
        if (!fs::is_directory(candidate, ec)) continue;
        // A candidate overlapping a preserved path is skipped and the search goes on, so a later
        // client's copy can still serve as the source.
        bool kept = std::any_of(preserved.begin(), preserved.end(),
                                [&](const fs::path& p) { return paths_overlap(candidate, p); });
        if (kept) continue;
        source = candidate;
        break;
    }
    if (!source) {
        skill_log()->warn("Skill {} 卸载前未找到可备份的目录，将跳过备份", skill.directory);
        return std::optional<fs::path>();
    }

    fs::path root = TRY(skill_backups_root());
    // The stamp is in UTC, so a change of the local clock for summer time cannot make names repeat
    // or run backwards.
    const std::string stamp = fmt::format("{:%Y%m%d_%H%M%S}", fmt::gmtime(static_cast<std::time_t>(unix_now())));
    const std::string base = stamp + "_" + skill_dir_slug(skill.directory);
    fs::path folder = root / core::text::path_from_text(base);
    // The stamp is only exact to the second. If the base name is taken, the suffixes _1, _2 and so
    // on are tried until a free name turns up.
    for (int n = 1; path_present(folder); ++n)
        folder = root / core::text::path_from_text(fmt::format("{}_{}", base, n));

    // Gathers the steps that can fail, so that one check below cleans up after any of them. The
    // metadata is written after the tree: a folder left by an interrupted copy has no meta.json
    // and is therefore left out of the list.
    auto fill = [&]() -> Result<void> {
        TRY_VOID(copy_skill_tree(*source, folder / "skill"));
        SkillBackupMetadata meta{skill, unix_now(), backup_text(*source)};
        std::string text;
        // An exception escaping from here would bypass the removal of the half-filled folder
        // below, so it is turned into an ordinary error.
        try {
            text = core::codec::skill_backup_metadata_to_text(meta);
        } catch (...) {
            return AppError::message("failed to serialize skill backup metadata");
        }
        fs::path file = folder / "meta.json";
        auto written = platform::write_new_file(file, text, std::nullopt);
        if (!written) return AppError::io_context("failed to write " + backup_text(file), std::move(written).error());
        return ok();
    };
    if (auto filled = fill(); !filled) {
        std::error_code ec;
        ec = platform::remove_tree_not_following_links(folder);
        return std::unexpected(std::move(filled).error());
    }
    // Pruning waits until the new backup is complete, so a failed attempt does not cost an older
    // one. The new folder counts towards the 20.
    prune_backups(root);
    skill_log()->info("Skill {} 已在卸载前备份到 {}", skill.name, backup_text(folder));
    return std::optional<fs::path>(folder);
}

// A skill with no copy on disk does not block its update: create_skill_backup then succeeds with
// an empty optional, which counts as success here.
Result<void> backup_before_update(const InstalledSkill& skill) {
    auto made = create_skill_backup(skill, {});
    if (made) return ok();
    // The cause stays in the log; the page shows the context alone.
    skill_log()->warn("更新 Skill {} 前创建恢复备份失败: {}", skill.id, made.error().display());
    return AppError::message(fmt::format("更新 Skill {} 前创建恢复备份失败", skill.id));
}

Result<std::vector<SkillBackupEntry>> list_skill_backups() {
    fs::path root = TRY(skill_backups_root());
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return app_error_io(root, IoError::from_error_code(ec));
    std::vector<SkillBackupEntry> out;
    for (const auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) {
            skill_log()->warn("读取 Skill 备份目录项失败: {}", IoError::from_error_code(ec).text());
            break;
        }
        const fs::path folder = it->path();
        std::error_code dir_ec;
        if (!fs::is_directory(folder, dir_ec)) continue;
        // One damaged backup is logged and left out, so it does not hide the others.
        auto meta = read_backup_metadata(folder);
        if (!meta) {
            skill_log()->warn("解析 Skill 备份失败 {}: {}", backup_text(folder), meta.error().display());
            continue;
        }
        out.push_back({backup_text(folder.filename()), backup_text(folder), meta->backup_created_at, meta->skill});
    }
    // Orders by the creation time recorded in meta.json, whereas pruning goes by the folder's
    // modification time.
    std::stable_sort(out.begin(), out.end(),
                     [](const SkillBackupEntry& a, const SkillBackupEntry& b) { return a.created_at > b.created_at; });
    return out;
}

Result<void> delete_skill_backup_by_id(std::string_view backup_id) {
    fs::path folder = TRY(backup_dir_for_id(backup_id));
    std::error_code ec;
    auto st = platform::entry_status(folder, ec);
    if (ec) return AppError::io_context("failed to access " + backup_text(folder), IoError::from_error_code(ec));
    // A link to a directory is refused along with plain files, so the call removes a real backup
    // folder or nothing.
    if (!fs::is_directory(st) || is_dir_link(folder))
        return AppError::message("Skill backup is not a directory: " + backup_text(folder));
    ec = platform::remove_tree_not_following_links(folder);
    if (ec) return AppError::io_context("failed to delete " + backup_text(folder), IoError::from_error_code(ec));
    skill_log()->info("Skill 备份已删除: {}", backup_text(folder));
    return ok();
}

// Checks everything first, then changes state in three steps: copy the tree into the store, save
// the row, place the skill in the client. A failure in a later step undoes the earlier ones.
Result<InstalledSkill> restore_skill_from_backup(database::DatabaseHandle& db, std::string_view backup_id,
                                                 AppType app) {
    // Held until the function returns, so the checks for an existing row and target still hold
    // when the copy and the row are written.
    auto guard = lock_skills_state_write();
    fs::path folder = TRY(backup_dir_for_id(backup_id));
    SkillBackupMetadata meta = TRY(read_backup_metadata(folder));
    std::error_code ec;
    if (!fs::exists(folder / "skill" / "SKILL.md", ec))
        return AppError::message("Skill backup is invalid or missing SKILL.md: " + backup_text(folder));
    for (const auto& [id, row] : TRY(database::dao::query_all_skills(db))) {
        // Case is ignored because "Pdf" and "pdf" are the same folder on a case-insensitive file
        // system.
        if (id == meta.skill.id || core::text::eq_ignore_ascii_case(row.directory, meta.skill.directory))
            return AppError::message("Skill already exists, please uninstall the current one first: " +
                                     meta.skill.directory);
    }
    // The name comes from a file on disk and becomes part of the target path, so it is validated
    // before the join.
    std::string directory = TRY(validate_skill_dir_name(meta.skill.directory));
    fs::path target = TRY(skills_store_root()) / core::text::path_from_text(directory);
    if (path_present(target)) return AppError::message("Restore target already exists: " + backup_text(target));

    InstalledSkill skill = meta.skill;
    skill.directory = directory;
    // The row starts afresh: the recorded times and client flags are replaced, and the skill is
    // enabled for the requested client alone, even if it was enabled for several when backed up.
    skill.installed_at = unix_now();
    skill.updated_at = 0;
    skill.apps = {};
    mcp_apps_set_enabled(skill.apps, app, true);

    // Defined after the check that the target was absent, so what it removes was put there by this
    // call.
    auto drop_target = [&] {
        std::error_code ignored;
        ignored = platform::remove_tree_not_following_links(target);
    };
    // A partial copy is removed too: a half-restored folder in the store would block the next
    // attempt with "Restore target already exists".
    if (auto copied = copy_skill_tree(folder / "skill", target); !copied) {
        drop_target();
        return std::unexpected(std::move(copied).error());
    }
    // A failed hash does not fail the restore; the row is saved without one.
    auto hash = skill_content_hash(target, ExcludePythonCache::Yes);
    skill.content_hash = hash ? std::optional<std::string>(*hash) : std::nullopt;
    if (auto saved = database::dao::upsert_skill_row(db, skill); !saved) {
        drop_target();
        return std::unexpected(std::move(saved).error());
    }
    // If setting the flag left no client enabled, there is nowhere to place the skill, and the
    // store copy with its row completes the restore.
    if (skill.apps != SkillApps{}) {
        // The row has to go as well as the tree: left behind, it would name a missing folder and
        // make the next restore stop at "Skill already exists". The result of deleting it is
        // ignored so that the placement error is the one returned.
        if (auto placed = sync_skill_to_app(directory, app); !placed) {
            (void)database::dao::delete_skill_row(db, skill.id);
            drop_target();
            return std::unexpected(std::move(placed).error());
        }
    }
    skill_log()->info("Skill {} 已从备份恢复到 {}", skill.name, backup_text(target));
    return skill;
}

} // namespace quvix::services::skill
