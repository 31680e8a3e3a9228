#include "live/undoable_operation.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "config/paths.h"
#include "core/log/live_log.h"
#include "live/live_engine.h"
#include "live/live_state.h"

namespace quvix::live {

namespace fs = std::filesystem;

namespace {

AppError undoable_mapped(const format::LiveError& e) { return format::live_error_to_app_error(e); }

AppError undoable_restore_failed(const AppError& cause, const std::string& path, const AppError& restore) {
    return AppError::message(fmt::format("Config update failed ({}); restoring {} also failed: {}", cause.display(),
                                         path_display(path), restore.display()));
}

// The cause, with the files the undo left as another program saved them named after it.
AppError undoable_kept_edits(AppError cause, const std::vector<std::string>& kept) {
    std::vector<std::string> shown;
    for (const auto& path : kept) shown.push_back(path_display(path));
    return AppError::message(fmt::format("Config update failed ({}); not restored because another program changed "
                                         "them after the update wrote them: {}",
                                         cause.display(), fmt::join(shown, ", ")));
}

// Puts the replaced files back as a journaled operation of its own, so a crash half way is
// finished by the next settle instead of leaving some files new and some old. A file that no
// longer holds what the run wrote was saved by another program since: that save is kept and
// the path is added to `kept`, unless the save is the very bytes the undo would write.
AppError undo_replaced_files(const fs::path& dir, const std::string& key, const std::string& op, const Pending& forward,
                             const std::vector<PreparedFile>& planned, const std::vector<std::size_t>& replaced,
                             AppError cause, std::vector<std::string>& kept) {
    // The copies staged for files that were never replaced are of no use any more.
    for (std::size_t i = 0; i < forward.files.size(); ++i)
        if (std::find(replaced.begin(), replaced.end(), i) == replaced.end()) remove_staged_file(forward.files[i]);
    if (replaced.empty()) {
        if (auto r = update_live_state(dir, key, std::nullopt); !r) return r.error();
        return cause;
    }

    Pending undo;
    undo.op = op + ".undo";
    undo.published = true;
    std::vector<std::string> staged_paths;
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
        const PreparedFile& p = planned[*it];
        PreparedFile back{p.path, false, p.planned_digest, p.planned, p.pre, p.current, {}};
        auto staged = stage_planned_content(back);
        if (!staged) {
            // The forward record stays published: the next settle finishes the change instead.
            remove_staged_files(staged_paths);
            return undoable_restore_failed(cause, p.path, staged.error());
        }
        if (*staged) staged_paths.push_back(**staged);
        undo.files.push_back(PendingFile{p.path, p.planned_digest, p.pre, *staged});
    }
    std::vector<const PendingFile*> staged_files;
    for (const auto& f : undo.files)
        if (f.staged) staged_files.push_back(&f);
    if (auto r = sync_changed_folders(staged_files); !r) {
        remove_staged_files(staged_paths);
        return undoable_restore_failed(cause, undo.files.front().path, r.error());
    }
    if (auto r = update_live_state(dir, key, undo); !r) {
        remove_staged_files(staged_paths);
        return undoable_restore_failed(cause, undo.files.front().path, r.error());
    }
    fault::step("undo-journal");
    std::vector<const PendingFile*> put_back;
    std::vector<const PendingFile*> left;
    for (const auto& f : undo.files) {
        // The undo record stays until every file is back; the next settle finishes it (and
        // applies the same rule to each file).
        auto now = read_file_if_exists(f.path);
        if (!now) return undoable_restore_failed(cause, f.path, undoable_mapped(now.error()));
        if (const auto digest = live_digest(*now); digest != f.pre) {
            // Saved back to what it held before the run: nothing is lost, nothing to name.
            if (digest != f.planned) kept.push_back(f.path);
            left.push_back(&f);
            continue;
        }
        if (auto r = apply_pending_file(f); !r) return undoable_restore_failed(cause, f.path, r.error());
        put_back.push_back(&f);
        fault::step("undo-applied");
    }
    if (auto r = sync_changed_folders(put_back); !r)
        return undoable_restore_failed(cause, undo.files.front().path, r.error());
    if (auto r = update_live_state(dir, key, std::nullopt); !r)
        return undoable_restore_failed(cause, undo.files.front().path, r.error());
    // Kept until the record is gone: a settle before that finds each copy it names.
    for (const PendingFile* f : left) remove_staged_file(*f);
    return cause;
}

} // namespace

Result<void> run_undoable_live_operation(const fs::path& dir, const std::string& key, const std::string& op,
                                         const std::vector<UndoableFileGroup>& groups, const PendingTarget& target,
                                         const CommitStep& commit, std::vector<std::string>* kept_after_edit) {
    LiveTargetGuard guard = acquire_live_target_lock(key);
    auto settled = TRY(resolve_pending_live_write(dir, key, commit));
    if (settled && (settled->kind == RecoveryOutcome::Kind::RolledForward ||
                    settled->kind == RecoveryOutcome::Kind::RolledForwardExcept))
        return AppError::localized(
            "live.recovered_before_write",
            "上一次没做完的写入刚刚补完，当前状态已经变了。这次什么都没改，请重新操作一次",
            "An unfinished write from last time was just completed, so the current state has changed. Nothing was "
            "changed this time; please try again");

    std::vector<std::string> all_paths;
    std::vector<PreparedFile> planned;
    for (const auto& group : groups) {
        std::vector<std::optional<std::string>> current;
        for (const auto& path : group.paths) {
            auto read = read_file_if_exists(config::path_to_text(path));
            if (!read) return undoable_mapped(read.error());
            current.push_back(std::move(*read));
            all_paths.push_back(config::path_to_text(path));
        }
        auto next = TRY(group.plan(current));
        if (next.size() != group.paths.size())
            return AppError::message(
                fmt::format("a plan returned {} file(s) for {}; nothing was written", next.size(), group.paths.size()));
        for (std::size_t i = 0; i < next.size(); ++i) {
            if (!next[i] || next[i] == current[i]) continue;
            PreparedFile p;
            p.path = config::path_to_text(group.paths[i]);
            p.pre = live_digest(current[i]);
            p.current = std::move(current[i]);
            p.planned_digest = *live_digest(next[i]);
            p.planned = std::move(*next[i]);
            planned.push_back(std::move(p));
        }
    }
    // No record is pending now: a staged copy beside these files is one a crash left behind.
    remove_stray_staged_copies(all_paths);
    if (planned.empty()) return commit(target);

    Pending pending = TRY(stage_and_record_plan(dir, key, op, target, planned));

    std::vector<std::size_t> replaced;
    auto fail = [&](AppError cause) -> Result<void> {
        std::vector<std::string> kept;
        AppError error = undo_replaced_files(dir, key, op, pending, planned, replaced, std::move(cause), kept);
        if (kept.empty()) return std::unexpected(std::move(error));
        if (kept_after_edit) {
            *kept_after_edit = std::move(kept);
            return std::unexpected(std::move(error));
        }
        return std::unexpected(undoable_kept_edits(std::move(error), kept));
    };
    for (std::size_t i = 0; i < planned.size(); ++i) {
        auto now = read_file_if_exists(planned[i].path);
        if (!now) return fail(undoable_mapped(now.error()));
        if (live_digest(*now) != planned[i].pre)
            return fail(undoable_mapped(format::LiveError::conflict(planned[i].path)));
        if (auto r = backup_before_first_write(dir, planned[i].path, *now); !r) return fail(r.error());
        if (!pending.published) {
            pending.published = true;
            if (auto r = update_live_state(dir, key, pending); !r) {
                pending.published = false;
                return fail(r.error());
            }
            fault::step("published");
        }
        if (auto r = apply_pending_file(pending.files[i]); !r) return fail(r.error());
        replaced.push_back(i);
        fault::step("applied");
    }
    std::vector<const PendingFile*> replaced_files;
    for (std::size_t i : replaced) replaced_files.push_back(&pending.files[i]);
    if (auto r = sync_changed_folders(replaced_files); !r) return fail(r.error());

    if (auto r = commit(target); !r) return fail(r.error());
    fault::step("committed");
    // The files and the commit are in place; a record that cannot be cleared is settled
    // (committed once more, which every commit tolerates) by the next operation or start.
    if (auto r = update_live_state(dir, key, std::nullopt); !r)
        core::log::live_logger("quvix_lib::mode::operation")
            ->warn("[{}] 清除已完成操作的记录失败: {}", key, r.error().display());
    return ok();
}

} // namespace quvix::live
