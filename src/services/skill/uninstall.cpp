/*
 * Removes a skill in two stages under the write lock: first every client entry is examined and a
 * backup is made, then client copies, store copy and row go, in that order. The first stage sorts
 * entries into those to remove and those to preserve, and the preserved list then steers the
 * backup, the client clean-up and the decision whether the store copy may be deleted. The row goes
 * last, so an error on the way leaves the skill registered and the uninstall can be called again.
 */
#include "services/skill/uninstall.h"

#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/registry.h"
#include "core/text/unicode.h"
#include "database/dao/skills.h"
#include "services/skill/backup.h"
#include "services/skill/dirs.h"
#include "services/skill/native_copy.h"
#include "services/skill/owned_copies.h"
#include "services/skill/placement.h"
#include "services/skill/store.h"

namespace quvix::services::skill {

namespace fs = std::filesystem;

namespace {

std::string uninstall_text(const fs::path& p) { return core::text::path_to_text(p); }

bool by_presence(AppType app) {
    return clients::client_module(app).skills()->skill_dir_kind() == clients::SkillDirKind::NativeByPresence;
}

} // namespace

Result<SkillUninstallResult> uninstall_managed_skill(database::DatabaseHandle& db, std::string_view id) {
    auto guard = lock_skills_state_write();
    auto row = TRY(database::dao::query_skill_by_id(db, id));
    if (!row) return AppError::message(fmt::format("Skill not found: {}", id));
    const InstalledSkill skill = std::move(*row);
    SkillUninstallResult result;

    // The common ending of the normal path and of the path for an invalid directory name. Success
    // is logged only once the row is gone.
    auto finish = [&]() -> Result<SkillUninstallResult> {
        TRY(database::dao::delete_skill_row(db, skill.id));
        skill_log()->info("Skill {} 卸载成功{}", skill.name,
                          result.backup_path ? ", backup: " + *result.backup_path : std::string());
        return result;
    };

    // No path is built from a name that fails this check, so no file is touched and no backup is
    // made. The row is still deleted, as it could otherwise never be uninstalled, and the result
    // reports the clean-up as incomplete.
    auto valid = validate_skill_dir_name(skill.directory);
    if (!valid) {
        skill_log()->warn("Skill {} 的 directory 非法（{}），跳过文件清理，仅删除数据库记录: {}", skill.id,
                          skill.directory, valid.error().display());
        result.pi_cleanup_incomplete = true;
        return finish();
    }
    const fs::path store_root = TRY(skills_store_root());
    const fs::path store_path = store_root / core::text::path_from_text(*valid);

    // Verified native clients: a foreign entry cancels before anything is touched.
    std::vector<std::pair<AppType, fs::path>> verified;
    for (AppType app : native_skill_clients()) {
        // Only clients enabled in the row are examined here, so an entry in a disabled one cannot
        // cancel the uninstall.
        if (!mcp_apps_is_enabled(skill.apps, app)) continue;
        fs::path client_path = TRY(client_skills_dir_checked(store_root, app)) / core::text::path_from_text(*valid);
        if (auto state = verify_native_skill_copy(store_path, client_path, *valid); !state) {
            skill_log()->warn("{} Skill could not be verified; uninstall cancelled: {}", app_type_as_str(app),
                              state.error().display());
            return AppError::message(
                fmt::format("{} Skill could not be verified; uninstall cancelled", app_type_as_str(app)));
        }
        verified.emplace_back(app, client_path);
    }

    // Pi family: a foreign entry is preserved and reported.
    std::vector<fs::path> preserved;
    // Filled whatever the row's flags say, because for these clients the folder itself decides. An
    // absent entry skips verification and is still listed.
    std::vector<std::pair<AppType, fs::path>> pi_family;
    for (AppType app : all_app_types()) {
        if (!by_presence(app)) continue;
        auto dir = client_skills_dir(app);
        if (!dir) {
            skill_log()->warn("Skill {} 卸载时无法解析 {} Skills 目录，跳过清理: {}", skill.id,
                              client_variant_name(app), dir.error().display());
            result.pi_cleanup_incomplete = true;
            continue;
        }
        // Here the client entry is the store copy itself, so it is left to the store removal
        // further down.
        if (same_path(*dir, store_root)) {
            skill_log()->debug("Skill {} 的 {} Skills 目录与 SSOT 相同", skill.id, client_variant_name(app));
            continue;
        }
        fs::path client_path = *dir / core::text::path_from_text(*valid);
        if (path_present(client_path)) {
            if (auto state = verify_native_skill_copy(store_path, client_path, *valid); !state) {
                skill_log()->warn("Skill {} 卸载时跳过 {} 清理，保留 {}: {}", skill.id, client_variant_name(app),
                                  uninstall_text(client_path), state.error().display());
                preserved.push_back(client_path);
                result.pi_cleanup_incomplete = true;
                continue;
            }
        }
        pi_family.emplace_back(app, client_path);
    }

    // Must precede the first removal, while the files are still there to save. The call can
    // succeed without making a backup, in which case the result carries no path.
    auto backup = TRY(create_skill_backup(skill, preserved));
    if (backup) result.backup_path = uninstall_text(*backup);

    for (const auto& [app, client_path] : verified) {
        // An error here returns before the store copy and the row are touched.
        if (auto removed = remove_native_skill_copy(store_path, client_path, *valid); !removed) {
            skill_log()->warn("Managed Skill could not be removed; uninstall cancelled: {}", removed.error().display());
            return AppError::message("Managed Skill could not be removed; uninstall cancelled");
        }
    }
    for (const auto& [app, client_path] : pi_family) {
        if (auto removed = remove_native_skill_copy(store_path, client_path, *valid); !removed) {
            skill_log()->warn("Skill {} 卸载时 {} 清理失败，将继续卸载: {}", skill.id, client_variant_name(app),
                              removed.error().display());
            result.pi_cleanup_incomplete = true;
            // A failed removal that leaves something behind turns the entry into a preserved one,
            // so the steps below spare it too.
            if (path_present(client_path)) preserved.push_back(client_path);
        }
    }
    // Covers the remaining clients without looking at their enable flags, so a leftover from an
    // earlier enablement is cleaned as well. The result is dropped on purpose: one client's
    // failure does not stop the uninstall.
    for (AppType app : all_app_types()) {
        if (is_native_skill_client(app)) continue;
        (void)remove_skill_from_app(*valid, app, preserved);
    }

    bool store_kept = false;
    // One overlap is enough to keep the store copy. If a preserved entry lay inside it, for
    // example, deleting the store copy would delete that entry too.
    for (const auto& keep : preserved) store_kept = store_kept || paths_overlap(store_path, keep);
    if (store_kept) {
        skill_log()->warn("Skill {} 的 SSOT 路径与保留的原生副本重叠，跳过文件删除", skill.id);
    } else if (path_present(store_path)) {
        TRY_VOID(remove_path(store_path));
        // Reached only after the removal succeeded; a failed one returns above and keeps the
        // ownership record.
        forget_own_copy(store_path);
    }
    // The result has room for one path, so with several preserved entries the first one found is
    // reported.
    if (!preserved.empty()) result.preserved_pi_path = uninstall_text(preserved.front());
    return finish();
}

} // namespace quvix::services::skill
