#include "services/skill/managed_update.h"

#include <chrono>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text/unicode.h"
#include "database/dao/skills.h"
#include "platform/fs.h"
#include "services/skill/archive_download.h"
#include "services/skill/content_hash.h"
#include "services/skill/dirs.h"
#include "services/skill/native_copy.h"
#include "services/skill/store.h"
#include "settings/accessors.h"

namespace quvix::services::skill {

namespace fs = std::filesystem;

namespace {

struct StagedTarget {
    fs::path path;
    bool as_link = false;
    fs::path folder; // the ".managed-skill-update-" folder beside it
    bool committed = false;
};

AppError skill_gone(std::string_view id) { return AppError::message(fmt::format("Skill no longer installed: {}", id)); }

Result<void> rename_path(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return app_error_io(from, IoError::from_error_code(ec));
    return ok();
}

void remove_folders(const std::vector<StagedTarget>& staged) {
    for (const auto& t : staged) {
        std::error_code ec;
        ec = platform::remove_tree_not_following_links(t.folder);
    }
}

Result<void> stage(StagedTarget& target, const fs::path& new_source, const fs::path& store_path) {
    if (!target.path.has_parent_path()) return AppError::message("Skill destination has no parent");
    const fs::path parent = target.path.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return app_error_io(parent, IoError::from_error_code(ec));
    target.folder = TRY(TempFolder::create(kManagedUpdatePrefix, parent)).release();
    const fs::path fresh = target.folder / "new";
    if (target.as_link) {
        auto linked = create_dir_link(store_path, fresh);
        if (linked) return ok();
        // Where links are merely preferred, a copy serves as well; not where the user asked for
        // links, and not where the entry is a link now.
        if (settings::get_skill_sync_method() == settings::SyncMethod::Symlink || is_dir_link(target.path))
            return linked;
        target.as_link = false;
    }
    return copy_skill_tree(new_source, fresh);
}

AppError roll_back(std::vector<StagedTarget>& staged, AppError error) {
    std::vector<std::string> failures;
    for (auto it = staged.rbegin(); it != staged.rend(); ++it) {
        if (!it->committed) continue;
        auto removed = remove_path(it->path);
        if (!removed) {
            failures.push_back(fmt::format("{}: {}", path_display(it->path.native()), removed.error().display()));
            continue;
        }
        const fs::path old = it->folder / "old";
        if (!path_present(old)) continue;
        if (auto back = rename_path(old, it->path); !back)
            failures.push_back(fmt::format("{}: {}", path_display(it->path.native()), back.error().display()));
    }
    if (failures.empty()) {
        remove_folders(staged);
        return error;
    }
    std::string joined;
    std::string kept;
    for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
    for (const auto& t : staged) kept += (kept.empty() ? "" : ", ") + path_display(t.folder.native());
    return AppError::message(
        fmt::format("{}; MiniMax Code Skill rollback failed: {}; backups: {}", error.display(), joined, kept));
}

std::int64_t refresh_time_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

Result<InstalledSkill> apply_managed_skill_update(const fs::path& new_source, const fs::path& store_path,
                                                  std::string_view directory,
                                                  const std::vector<NativeUpdateTarget>& native_targets,
                                                  const std::vector<RememberedClientEntry>& remembered,
                                                  const std::vector<fs::path>& other_targets,
                                                  const InstalledSkill& updated, database::DatabaseHandle& db) {
    TRY_VOID(check_skill_source(new_source, directory));
    std::vector<StagedTarget> staged;
    staged.push_back({store_path, false, {}, false});
    for (const auto& native : native_targets) {
        TRY_VOID(check_native_skill_copy(store_path, native.path, directory));
        staged.push_back({native.path, native.link_target.has_value(), {}, false});
    }
    const bool copies = settings::get_skill_sync_method() == settings::SyncMethod::Copy;
    for (const auto& other : other_targets)
        if (path_present(other)) staged.push_back({other, !copies, {}, false});

    for (auto& target : staged) {
        if (auto done = stage(target, new_source, store_path); !done) {
            remove_folders(staged);
            return std::move(done).error();
        }
    }
    // Pi and Oh My Pi keep their copy; one that changed meanwhile is the user's now, and the
    // store copy it was compared with must not move under it.
    for (const auto& entry : remembered) {
        if (auto same = recheck_client_skill_entry(entry, directory); !same) {
            remove_folders(staged);
            return std::move(same).error();
        }
    }
    for (auto& target : staged) {
        if (path_present(target.path)) {
            if (auto aside = rename_path(target.path, target.folder / "old"); !aside)
                return roll_back(staged, std::move(aside).error());
        }
        target.committed = true;
        if (auto in = rename_path(target.folder / "new", target.path); !in)
            return roll_back(staged, std::move(in).error());
    }
    auto saved = database::dao::update_skill_metadata_if_unchanged(db, updated);
    if (!saved) return roll_back(staged, std::move(saved).error());
    if (!*saved) return roll_back(staged, skill_gone(updated.id));
    remove_folders(staged);
    return updated;
}

Result<InstalledSkill> save_updated_skill_metadata(database::DatabaseHandle& db, const InstalledSkill& updated) {
    if (!TRY(database::dao::update_skill_metadata_if_unchanged(db, updated))) return skill_gone(updated.id);
    auto row = TRY(database::dao::query_skill_by_id(db, updated.id));
    if (!row) return skill_gone(updated.id);
    return std::move(*row);
}

Result<std::size_t> refresh_stale_local_skills(database::DatabaseHandle& db) {
    struct Refresh {
        std::string id;
        std::int64_t installed_at;
        std::string directory;
        std::optional<std::string> seen_hash;
        std::string name;
        std::optional<std::string> description;
        std::string hash;
    };
    const fs::path root = TRY(skills_store_root());
    database::dao::SkillList rows;
    {
        const auto read_guard = lock_skills_state_read();
        rows = TRY(database::dao::query_all_skills(db));
    }
    std::vector<Refresh> noted;
    for (const auto& [id, row] : rows) {
        if (row.repo_owner) continue;
        if (auto valid = validate_skill_dir_name(row.directory); !valid) {
            skill_log()->warn("Skill directory 非法，跳过元数据刷新: {}", valid.error().display());
            continue;
        }
        const fs::path dir = root / core::text::path_from_text(row.directory);
        std::error_code ec;
        // A SKILL.md that is a folder (or anything but a file) describes nothing to re-read.
        if (!fs::is_regular_file(dir / "SKILL.md", ec)) continue;
        auto hash = skill_content_hash(dir, ExcludePythonCache::Yes);
        if (!hash) {
            skill_log()->warn("计算 Skill {} 哈希失败，跳过元数据刷新: {}", row.directory, hash.error().display());
            continue;
        }
        if (row.content_hash == *hash) continue;
        auto meta = read_skill_metadata_or_default(dir / "SKILL.md", row.directory);
        noted.push_back({row.id, row.installed_at, row.directory, row.content_hash, std::move(meta.name),
                         std::move(meta.description), std::move(*hash)});
    }
    if (noted.empty()) return std::size_t{0};

    const auto write_guard = lock_skills_state_write();
    // The store moved while the hashes were computed: what was hashed is not the store now.
    if (!same_path(TRY(skills_store_root()), root)) return std::size_t{0};
    std::size_t written = 0;
    for (const Refresh& r : noted) {
        auto row = TRY(database::dao::query_skill_by_id(db, r.id));
        if (!row || row->installed_at != r.installed_at || row->directory != r.directory || row->repo_owner ||
            row->content_hash != r.seen_hash)
            continue;
        row->name = r.name;
        row->description = r.description;
        row->content_hash = r.hash;
        row->updated_at = refresh_time_now();
        if (TRY(database::dao::update_skill_metadata_if_unchanged(db, *row))) {
            ++written;
            skill_log()->info("已刷新本地 Skill {} 的过期元数据", r.directory);
        }
    }
    return written;
}

} // namespace quvix::services::skill
