#include "live/live_operation.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "config/paths.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "records/app_type.h"

namespace quvix::live {

namespace fs = std::filesystem;

namespace {

const char* kOperationLog = "quvix_lib::mode::operation";

std::shared_ptr<spdlog::logger> op_log() { return core::log::live_logger(kOperationLog); }

AppError mapped(const format::LiveError& e) { return format::live_error_to_app_error(e); }

// Removes staged copies beside the files that no pending record still names. Without a
// readable journal nothing is removed: a copy may belong to a record that cannot be read.
void sweep_stray_staged_copies(const fs::path& dir, const std::vector<std::string>& client_files) {
    if (client_files.empty()) return;
    auto keys = list_pending_live_targets(dir);
    if (!keys) return;
    std::vector<std::string> keep;
    for (const auto& key : *keys) {
        auto pending = load_pending_operation(dir, key);
        if (!pending) return;
        if (*pending)
            for (const auto& f : (*pending)->files)
                if (f.staged) keep.push_back(*f.staged);
    }
    for (const auto& path : remove_stray_staged_copies(client_files, keep))
        op_log()->info("已删除上次中断时留下的临时文件: {}", path);
}

} // namespace

std::string debug_path_list(const std::vector<std::string>& paths) {
    std::string out = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i) out += ", ";
        out.push_back('"');
        for (char c : paths[i]) {
            if (c == '"' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
    }
    out.push_back(']');
    return out;
}

std::string RecoveryOutcome::text() const {
    switch (kind) {
    case Kind::Discarded:
        return "Discarded";
    case Kind::RolledForward:
        return "RolledForward";
    case Kind::RolledForwardExcept:
        return "RolledForwardExcept { paths: " + debug_path_list(paths) + " }";
    case Kind::Abandoned:
        return "Abandoned { paths: " + debug_path_list(paths) + " }";
    }
    return {};
}

Result<void> set_current_provider_for_app(const LiveCommitServices& services, const fs::path& dir,
                                          const std::string& key, const PendingTarget& target) {
    if (target.pointer) {
        AppType app = TRY(parse_app_type(key));
        if (!services.set_current_provider)
            return AppError::message("current provider cannot be recorded: no provider store is available");
        TRY_VOID(services.set_current_provider(std::string(app_type_as_str(app)), *target.pointer));
    }
    // Only a target that reached a written record is journalled: a commit without one leaves
    // the journal as it is (an operation that changed no file makes no journal at all).
    if (target.written) TRY_VOID(record_live_written_state(dir, key, target));
    if (services.commit_extras && target.extras.is_object() && !target.extras.empty())
        TRY_VOID(services.commit_extras(key, target.extras));
    return {};
}

CommitStep standard_commit(LiveCommitServices services, fs::path dir, std::string key) {
    return [services = std::move(services), dir = std::move(dir), key = std::move(key)](const PendingTarget& target) {
        return set_current_provider_for_app(services, dir, key, target);
    };
}

void discard_pending_operation(const fs::path& dir, const std::string& key, const Pending& pending) {
    for (const auto& f : pending.files) remove_staged_file(f);
    if (auto r = update_live_state(dir, key, std::nullopt); !r)
        op_log()->warn("清除写前意图失败: {}", r.error().display());
}

namespace {

// The engine only ever stages a copy beside its target (the file a linked client path leads
// to), under the engine's own temporary name. A journal that names any other staged file was
// not written by the engine (or was damaged), and acting on it would delete that file or move
// it over the target.
bool staged_copy_sits_beside_target(const PendingFile& file) {
    if (!file.staged) return true;
    const fs::path staged(core::text::path_from_text(*file.staged));
    const fs::path target = live_file_target(file.path);
    return staged.is_absolute() && target.is_absolute() &&
           staged.lexically_normal().parent_path() == target.lexically_normal().parent_path() &&
           is_staged_copy_name(config::path_to_text(staged.filename()), config::path_to_text(target.filename()));
}

bool pending_record_is_trusted(const Pending& pending) {
    return std::all_of(pending.files.begin(), pending.files.end(), staged_copy_sits_beside_target);
}

std::mutex g_known_live_files_mutex;
KnownLiveFiles g_known_live_files;

// The journal is a file anyone with the user's rights can write; a record naming a file the
// client never writes would otherwise have recovery delete that file or move a copy over it.
// The path is compared as written: a ".." component is never something the engine wrote.
bool pending_record_names_known_files(const std::string& key, const Pending& pending) {
    KnownLiveFiles known;
    {
        std::lock_guard lock(g_known_live_files_mutex);
        known = g_known_live_files;
    }
    if (!known) return true;
    const std::vector<fs::path> files = known(key);
    return std::all_of(pending.files.begin(), pending.files.end(), [&](const PendingFile& file) {
        const fs::path path(core::text::path_from_text(file.path));
        for (const auto& part : path)
            if (part == "..") return false;
        return std::find(files.begin(), files.end(), path) != files.end();
    });
}

} // namespace

Result<std::optional<RecoveryOutcome>> resolve_pending_live_write(const fs::path& dir, const std::string& key,
                                                                  const CommitStep& commit) {
    auto pending = TRY(load_pending_operation(dir, key));
    if (!pending) return std::optional<RecoveryOutcome>();
    if (!pending_record_names_known_files(key, *pending)) {
        std::vector<std::string> paths;
        for (const auto& f : pending->files) paths.push_back(f.path);
        op_log()->error("[{}] 未完成操作 {} 的记录里有不属于该客户端的文件，未做任何改动并丢弃该记录: {}", key,
                        pending->op, debug_path_list(paths));
        TRY_VOID(update_live_state(dir, key, std::nullopt));
        return std::optional<RecoveryOutcome>(RecoveryOutcome{RecoveryOutcome::Kind::Abandoned, paths});
    }
    if (!pending_record_is_trusted(*pending)) {
        // Nothing of such a record is acted on: no file is moved, replaced or deleted. The
        // record itself goes, so the client's next operation is not blocked by it.
        std::vector<std::string> paths;
        for (const auto& f : pending->files) paths.push_back(f.path);
        op_log()->error("[{}] 未完成操作 {} 的记录里有不在目标文件旁边的临时文件，未做任何改动并丢弃该记录: {}", key,
                        pending->op, debug_path_list(paths));
        TRY_VOID(update_live_state(dir, key, std::nullopt));
        return std::optional<RecoveryOutcome>(RecoveryOutcome{RecoveryOutcome::Kind::Abandoned, paths});
    }

    enum class State { AtPlanned, AtPre, Foreign };
    std::vector<State> states;
    for (const auto& f : pending->files) {
        auto current = read_file_if_exists(f.path);
        if (!current) return mapped(current.error());
        auto digest = live_digest(*current);
        states.push_back(digest == f.planned ? State::AtPlanned : digest == f.pre ? State::AtPre : State::Foreign);
    }
    bool any_planned = std::find(states.begin(), states.end(), State::AtPlanned) != states.end();

    if (pending->published || any_planned) {
        std::vector<std::string> left;
        std::vector<const PendingFile*> applied;
        for (std::size_t i = 0; i < states.size(); ++i)
            if (states[i] == State::Foreign) left.push_back(pending->files[i].path);
        for (std::size_t i = 0; i < states.size(); ++i) {
            if (states[i] != State::AtPre) continue;
            const PendingFile& f = pending->files[i];
            bool put_in_place = false;
            if (f.staged) {
                auto staged = read_file_if_exists(*f.staged);
                if (!staged) return mapped(staged.error());
                put_in_place = live_digest(*staged) == f.planned;
            } else {
                put_in_place = !f.planned.has_value();
            }
            if (!put_in_place) {
                left.push_back(f.path);
                continue;
            }
            auto current = read_file_if_exists(f.path);
            if (!current) return mapped(current.error());
            // Saved by another program since the states were read: its bytes win, as they
            // would have a moment earlier (the undo of a failed run relies on this too).
            if (live_digest(*current) != f.pre) {
                left.push_back(f.path);
                continue;
            }
            TRY_VOID(backup_before_first_write(dir, f.path, *current));
            TRY_VOID(apply_pending_file(f));
            applied.push_back(&f);
            fault::step("recovery-applied");
        }
        // The replacements reach the disk before the commit and the clear depend on them.
        TRY_VOID(sync_changed_folders(applied));
        TRY_VOID(commit(pending->target));
        fault::step("recovery-committed");
        for (const auto& f : pending->files) remove_staged_file(f);
        TRY_VOID(update_live_state(dir, key, std::nullopt));
        if (left.empty()) {
            op_log()->info("[{}] 已补完上次未完成的操作 {}", key, pending->op);
            return std::optional<RecoveryOutcome>(RecoveryOutcome{RecoveryOutcome::Kind::RolledForward, {}});
        }
        op_log()->warn("[{}] 已补完上次未完成的操作 {}；这些文件被外部修改过或临时文件不可用，保持原样: {}", key,
                       pending->op, debug_path_list(left));
        return std::optional<RecoveryOutcome>(RecoveryOutcome{RecoveryOutcome::Kind::RolledForwardExcept, left});
    }

    for (const auto& f : pending->files) remove_staged_file(f);
    TRY_VOID(update_live_state(dir, key, std::nullopt));
    std::vector<std::string> foreign;
    for (std::size_t i = 0; i < states.size(); ++i)
        if (states[i] == State::Foreign) foreign.push_back(pending->files[i].path);
    if (foreign.empty()) {
        op_log()->info("[{}] 丢弃未开始发布的操作 {}", key, pending->op);
        return std::optional<RecoveryOutcome>(RecoveryOutcome{RecoveryOutcome::Kind::Discarded, {}});
    }
    op_log()->warn("[{}] 上次未完成的操作 {} 还没开始发布，这些文件就被外部修改了，丢弃: {}", key, pending->op,
                   debug_path_list(foreign));
    return std::optional<RecoveryOutcome>(RecoveryOutcome{RecoveryOutcome::Kind::Abandoned, foreign});
}

Result<LiveOperation> begin_live_operation(const LiveCommitServices& services, const fs::path& dir,
                                           const std::string& key) {
    LiveTargetGuard guard = acquire_live_target_lock(key);
    auto outcome = TRY(resolve_pending_live_write(dir, key, standard_commit(services, dir, key)));
    if (outcome && (outcome->kind == RecoveryOutcome::Kind::RolledForward ||
                    outcome->kind == RecoveryOutcome::Kind::RolledForwardExcept)) {
        op_log()->info("[{}] 写入前补完了上一次的操作: {}", key, outcome->text());
        return AppError::localized(
            "live.recovered_before_write",
            "上一次没做完的写入刚刚补完，当前状态已经变了。这次什么都没改，请重新操作一次",
            "An unfinished write from last time was just completed, so the current state has changed. Nothing was "
            "changed this time; please try again");
    }
    return LiveOperation(dir, std::move(guard));
}

Result<Pending> stage_and_record_plan(const fs::path& dir, const std::string& key, const std::string& op,
                                      const PendingTarget& target, const std::vector<PreparedFile>& files) {
    Pending pending;
    pending.op = op;
    pending.target = target;
    std::vector<std::string> staged_paths;
    for (const auto& p : files) {
        auto staged = stage_planned_content(p);
        if (!staged) {
            remove_staged_files(staged_paths);
            return std::unexpected(std::move(staged).error());
        }
        if (*staged) staged_paths.push_back(**staged);
        pending.files.push_back(PendingFile{p.path, p.pre, p.planned_digest, *staged});
        fault::step("staged");
    }
    {
        std::vector<const PendingFile*> staged_files;
        for (const auto& f : pending.files)
            if (f.staged) staged_files.push_back(&f);
        // The record will name these copies; once it is published, recovery needs them.
        if (auto r = sync_changed_folders(staged_files); !r) {
            remove_staged_files(staged_paths);
            return std::unexpected(std::move(r).error());
        }
    }
    if (auto r = update_live_state(dir, key, pending); !r) {
        remove_staged_files(staged_paths);
        return std::unexpected(std::move(r).error());
    }
    fault::step("journal");
    return pending;
}

namespace {

// Reads the planned file again until it holds what its plan was made on (`current` then holds
// it): someone else who changed it since is planned on again, up to three times, and a file
// that already holds its new content is left out of the write (true). While nothing is
// written yet, a failure discards the pending operation.
Result<bool> replan_until_unchanged(const fs::path& dir, const std::string& key, Pending& pending, std::size_t index,
                                    PreparedFile& file, bool nothing_written, std::optional<format::Bytes>& current) {
    int mismatches = 0;
    while (true) {
        auto read = read_file_if_exists(pending.files[index].path);
        if (!read) return mapped(read.error());
        current = std::move(*read);
        if (live_digest(current) == pending.files[index].pre) return false;
        // Someone else changed the file since it was planned: plan again on their content.
        if (++mismatches > 3) {
            if (nothing_written) discard_pending_operation(dir, key, pending);
            return mapped(format::LiveError::conflict(pending.files[index].path));
        }
        auto replanned = render_prepared(file.path, file.is_private, file.transform, current);
        if (!replanned) {
            if (nothing_written) discard_pending_operation(dir, key, pending);
            return mapped(replanned.error());
        }
        if (prepared_file_unchanged(*replanned)) {
            file = std::move(*replanned);
            remove_staged_file(pending.files[index]);
            pending.files[index] = PendingFile{file.path, file.pre, file.planned_digest, std::nullopt};
            TRY_VOID(update_live_state(dir, key, pending));
            return true;
        }
        auto staged = TRY(stage_planned_content(*replanned));
        PendingFile previous = pending.files[index];
        pending.files[index] = PendingFile{replanned->path, replanned->pre, replanned->planned_digest, staged};
        if (auto r = sync_changed_folders({&pending.files[index]}); !r) {
            remove_staged_file(pending.files[index]);
            return std::unexpected(std::move(r).error());
        }
        if (auto r = update_live_state(dir, key, pending); !r) {
            // The journal still names the previous staged copy; the new one is unknown to it.
            remove_staged_file(pending.files[index]);
            return std::unexpected(std::move(r).error());
        }
        remove_staged_file(previous);
        file = std::move(*replanned);
    }
}

} // namespace

Result<LiveRunReport> run_live_operation(const fs::path& dir, const std::string& key, const std::string& op,
                                         const std::vector<LiveFileSpec>& files, const PendingTarget& target,
                                         const CommitStep& commit) {
    LiveRunReport report;
    report.settled = TRY(resolve_pending_live_write(dir, key, commit));
    // No record is pending now, so every staged copy beside these files is a stray one that
    // a crash before the plan reached the journal left behind.
    {
        std::vector<std::string> paths;
        for (const auto& spec : files) paths.push_back(spec.path);
        remove_stray_staged_copies(paths);
    }

    std::vector<PreparedFile> changed;
    for (const auto& spec : files) {
        auto prepared = prepare_live_file(spec);
        if (!prepared && spec.on_unreadable && prepared.error().as<format::LiveIoError>()) {
            spec.on_unreadable(prepared.error());
            continue;
        }
        if (!prepared) return mapped(prepared.error());
        if (!prepared_file_unchanged(*prepared))
            changed.push_back(std::move(*prepared));
        else
            report.contents.emplace_back(prepared->path, std::move(prepared->current));
    }
    if (changed.empty()) {
        TRY_VOID(commit(target));
        return report;
    }

    Pending pending = TRY(stage_and_record_plan(dir, key, op, target, changed));

    std::vector<const PendingFile*> replaced;
    for (std::size_t i = 0; i < changed.size(); ++i) {
        std::optional<format::Bytes> current;
        const bool at_plan =
            TRY(replan_until_unchanged(dir, key, pending, i, changed[i], report.written.empty(), current));
        if (at_plan) continue;

        TRY_VOID(backup_before_first_write(dir, pending.files[i].path, current));
        if (!pending.published) {
            pending.published = true;
            if (auto r = update_live_state(dir, key, pending); !r) {
                discard_pending_operation(dir, key, pending);
                return std::unexpected(std::move(r).error());
            }
            fault::step("published");
        }
        if (auto r = apply_pending_file(pending.files[i]); !r) {
            if (report.written.empty()) discard_pending_operation(dir, key, pending);
            return std::unexpected(std::move(r).error());
        }
        report.written.push_back(pending.files[i].path);
        replaced.push_back(&pending.files[i]);
        fault::step("applied");
    }
    // The replacements reach the disk before the commit and the clear depend on them; the
    // published record stays until then, so a failure here is finished by the next settle.
    TRY_VOID(sync_changed_folders(replaced));

    if (auto r = commit(target); !r)
        return AppError::message("文件已写入，但状态更新失败，将在下次操作或启动时补完: " + r.error().display());
    fault::step("committed");
    TRY_VOID(update_live_state(dir, key, std::nullopt));
    for (auto& p : changed) report.contents.emplace_back(p.path, std::move(p.planned));
    return report;
}

Result<std::optional<RecoveryOutcome>> settle_target_under_lock(const LiveCommitServices& services, const fs::path& dir,
                                                                const std::string& key) {
    LiveTargetGuard guard = acquire_live_target_lock(key);
    return resolve_pending_live_write(dir, key, standard_commit(services, dir, key));
}

std::vector<RecoverySweepEntry> recover_live_operations(const LiveCommitServices& services, const fs::path& dir,
                                                        const std::vector<std::string>& client_files) {
    std::vector<RecoverySweepEntry> entries;
    std::vector<std::string> swept = client_files;
    auto keys = list_pending_live_targets(dir);
    if (!keys) {
        entries.push_back(RecoverySweepEntry{"*", std::unexpected(std::move(keys).error())});
    } else {
        for (const auto& key : *keys) {
            LiveTargetGuard guard = acquire_live_target_lock(key);
            auto pending = load_pending_operation(dir, key);
            if (pending && *pending && pending_record_is_trusted(**pending) &&
                pending_record_names_known_files(key, **pending))
                for (const auto& f : (*pending)->files) swept.push_back(f.path);
            auto result = resolve_pending_live_write(dir, key, standard_commit(services, dir, key));
            if (result && !*result) continue;
            entries.push_back(RecoverySweepEntry{key, std::move(result)});
        }
    }
    sweep_stray_staged_copies(dir, swept);
    for (const auto& entry : entries) {
        if (!entry.result) {
            op_log()->error("[{}] 补完上次未完成的写入失败: {}", entry.key, entry.result.error().display());
            continue;
        }
        const RecoveryOutcome& outcome = **entry.result;
        switch (outcome.kind) {
        case RecoveryOutcome::Kind::Abandoned:
            op_log()->warn("[{}] 上次未完成的写入还没开始就有文件被外部修改，已丢弃: {}", entry.key,
                           debug_path_list(outcome.paths));
            break;
        case RecoveryOutcome::Kind::RolledForwardExcept:
            op_log()->warn("[{}] 上次未完成的写入已补完，这些文件被外部修改过，保持原样: {}", entry.key,
                           debug_path_list(outcome.paths));
            break;
        default:
            op_log()->info("[{}] 上次未完成的写入: {}", entry.key, outcome.text());
        }
    }
    return entries;
}

void set_known_live_files(KnownLiveFiles known) {
    std::lock_guard lock(g_known_live_files_mutex);
    g_known_live_files = std::move(known);
}

bool has_unsettled_live_operation(const fs::path& dir, const std::string& key) {
    auto pending = load_pending_operation(dir, key);
    return pending && pending->has_value();
}

Result<std::optional<bool>> pending_operation_published(const fs::path& dir, const std::string& key) {
    auto pending = TRY(load_pending_operation(dir, key));
    if (!pending) return std::optional<bool>();
    return std::optional<bool>(pending->published);
}

} // namespace quvix::live
