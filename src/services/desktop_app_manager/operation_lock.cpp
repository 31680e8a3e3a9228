/*
 * Grants one manager operation at a time: acquiring takes the in-process slot, then the lock file,
 * and hands back a token that later calls must present. A detached operation lives through claims
 * and releases until its last holder ends it, while a guard ends its own on destruction. Meanwhile
 * callers set the phase, mark how far the mutation got and report downloads. The outcome is judged
 * from those marks, so it must be recorded before the operation ends. State sits behind one mutex,
 * which the helpers ending in _locked expect to be held already; outcomes and a paused download
 * outlive the slot.
 */
#include "services/desktop_app_manager/operation_lock.h"

#include <atomic>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/current_process.h"
#include "platform/file_lock.h"
#include "services/desktop_app_manager/download_controls.h"
#include "services/desktop_app_manager/manager_store.h"
#include "services/desktop_app_manager/provenance.h"
#include "services/desktop_app_manager/source_rules.h"

namespace quvix::services::desktop_app_manager {
namespace {

constexpr std::string_view kOplockLog = "codex_manager_core::app::oplock";
constexpr std::size_t kOutcomeHistory = 16;
std::atomic<std::uint64_t> g_operation_token_sequence{0};

auto oplock_log() { return core::log::log_target(kOplockLog); }

OperationLockError invalid_token() { return {OperationLockError::Kind::InvalidToken, {}}; }
OperationLockError poisoned_state() { return {OperationLockError::Kind::Unavailable, "operation mutex poisoned"}; }

// The parts are process id, mixed time and count, all in hex. With pid 4096, nanos 9, started_unix
// 5 and a first call, 9 ^ 5 is 12 and the token is "1000-c-0". The count keeps two tokens of one
// process apart even when the clock gives the same value twice.
std::string make_operation_token(std::uint64_t started_unix) {
    auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A clock at or before the epoch gives 0 here, so a negative count is never cast to unsigned.
    std::uint64_t mixed = nanos > 0 ? static_cast<std::uint64_t>(nanos) ^ started_unix : 0;
    return fmt::format("{:x}-{:x}-{:x}", platform::current_process_id(), mixed,
                       g_operation_token_sequence.fetch_add(1));
}

// Relies on the declaration order of OperationPhase: Idle to Applying pass, Committing and
// Finishing do not. A phase inserted into the enum changes this answer by its position.
bool interruptible(OperationPhase phase) { return phase < OperationPhase::Committing; }

Result<void> unlock_file(platform::LockFile& file) {
    // A set fault returns before the real unlock, so the file stays locked just as after a genuine
    // failure.
    if (const int fault = detail::operation_unlock_fault().load(); fault != 0)
        return AppError::io(core::text::path_to_utf8(file.path()), IoError::from_errno(fault));
    return file.unlock();
}

} // namespace

std::atomic<int>& detail::operation_unlock_fault() {
    // A function-local static gives callers the same atomic, initialized on first use whatever the
    // order of static initialization.
    static std::atomic<int> fault{0};
    return fault;
}

std::string_view operation_kind_name(OperationKind kind) {
    switch (kind) {
    case OperationKind::Install:
        return "install";
    case OperationKind::Update:
        return "update";
    case OperationKind::Uninstall:
        return "uninstall";
    case OperationKind::SetInstallRoot:
        return "set-install-root";
    case OperationKind::Adopt:
        return "adopt";
    }
    // Reached just for a value outside the enum; the switch has no default, so a compiler can warn
    // when a new kind is not handled.
    return "install";
}

std::string_view operation_phase_name(OperationPhase phase) {
    // Indexed by the enum's numeric value without a range check, so the names must stay in the
    // order of OperationPhase, and a new phase needs its name at the same position.
    static constexpr std::string_view names[] = {"idle",     "preparing",  "downloading", "verifying",
                                                 "applying", "committing", "finishing"};
    return names[static_cast<int>(phase)];
}

std::string_view operation_outcome_name(OperationOutcome outcome) {
    // Same rule as for the phases: position 2 must stay "rolled-back" because
    // OperationOutcome::RolledBack is 2.
    static constexpr std::string_view names[] = {"succeeded", "failed-before-commit", "rolled-back", "outcome-unknown"};
    return names[static_cast<int>(outcome)];
}

Json outcome_entry_json(const OperationOutcomeEntry& entry) {
    // Built once on the first call and shared afterwards. The enums are written through their name
    // functions, so the JSON carries "update" rather than a number.
    static const core::codec::RecordCodec<OperationOutcomeEntry> codec = [] {
        using R = OperationOutcomeEntry;
        core::codec::RecordCodec<R> c("OperationOutcomeEntry");
        c.required("id", &R::id)
            .custom("kind", core::codec::Presence::Required, nullptr,
                    [](const R& r) -> std::optional<Json> { return Json(operation_kind_name(r.kind)); })
            .custom("phase", core::codec::Presence::Required, nullptr,
                    [](const R& r) -> std::optional<Json> { return Json(operation_phase_name(r.phase)); })
            .custom("state", core::codec::Presence::Required, nullptr,
                    [](const R& r) -> std::optional<Json> { return Json(operation_outcome_name(r.state)); });
        return c;
    }();
    return codec.write(entry);
}

std::string OperationLockError::display() const {
    switch (kind) {
    case Kind::Busy:
        return fmt::format("已有操作正在进行（{}），请等待完成后再试", detail);
    case Kind::OtherInstance:
        return "另一个 Codex 管理器实例正在执行操作，请关闭多余窗口后重试";
    case Kind::InvalidToken:
        return "操作令牌无效或已过期，请重新发起操作";
    case Kind::Unavailable:
        return "无法获取操作锁：" + detail;
    }
    return {};
}

OperationGuard::~OperationGuard() {
    // Moving a guard leaves the source with a null m_lock, so the moved-from object releases
    // nothing and the operation is ended once, by the last owner.
    if (m_lock) m_lock->release_operation_guard(m_token, m_kind);
}

std::shared_ptr<OperationLock> OperationLock::open_operation_lock(const std::filesystem::path& path, Clock clock) {
    // The constructor is private, which rules out std::make_shared. Ownership by a shared_ptr is
    // still required, since acquire_operation_guard calls shared_from_this.
    std::shared_ptr<OperationLock> lock(new OperationLock());
    lock->m_clock = std::move(clock);
    auto file = platform::LockFile::open(path);
    // On failure m_file stays null and the text is kept; an acquisition that gets as far as the
    // file then answers Unavailable with it.
    if (file)
        lock->m_file = std::move(*file);
    else
        lock->m_file_error = system_text(file.error());
    return lock;
}

// Defined here because the header just forward-declares LockFile, and destroying the unique_ptr
// needs the complete type.
OperationLock::~OperationLock() = default;

std::uint64_t OperationLock::now() const { return m_clock ? m_clock() : unix_now_seconds(); }

// Ends a detached operation that was never claimed once it is kStaleSeconds old. Started at 1000,
// it stays at 1299 (age 299) and goes at 1300. An empty slot, a guard's operation or a claimed
// lease is left alone and counts as success; an error means the stale record is still there.
LockResult<void> OperationLock::reclaim_stale_locked() {
    if (!m_active || !m_active->detached || m_active->claimed) return {};
    const std::uint64_t t = now();
    // A clock set back behind the start gives age 0 instead of an unsigned wrap to a huge age,
    // which would reclaim a fresh operation.
    const std::uint64_t age = t > m_active->started_unix ? t - m_active->started_unix : 0;
    if (age < kStaleSeconds) return {};
    oplock_log()->info("reclaiming stale unclaimed detached operation kind={} age_secs={}",
                       operation_kind_name(m_active->kind), age);
    return end_active_locked();
}

// Unlock first: a failed unlock keeps the record so the operation can be ended again.
LockResult<void> OperationLock::end_active_locked() {
    if (m_file)
        if (auto unlocked = unlock_file(*m_file); !unlocked)
            return std::unexpected(
                OperationLockError{OperationLockError::Kind::Unavailable, system_text(unlocked.error())});
    // Done before the slot is emptied and under the same mutex, so the next operation does not
    // start with the cancel request of this one.
    clear_download_cancel();
    m_active.reset();
    return {};
}

LockResult<std::string> OperationLock::acquire_operation_lock(OperationKind kind, bool detached) {
    StateLock lock(*this);
    if (lock.poisoned()) return std::unexpected(poisoned_state());
    // Must come before the slot check, or an abandoned operation would still be answered with
    // Busy.
    if (auto reclaimed = reclaim_stale_locked(); !reclaimed) return std::unexpected(reclaimed.error());
    if (m_active) {
        oplock_log()->warn("operation lock rejected same process active_kind={} requested_kind={}",
                           operation_kind_name(m_active->kind), operation_kind_name(kind));
        return std::unexpected(
            OperationLockError{OperationLockError::Kind::Busy, std::string(operation_kind_name(m_active->kind))});
    }
    // The number is taken for every attempt past a busy process, also one the lock file then
    // refuses: a token is never formed twice from the same count.
    const std::uint64_t started = now();
    std::string token = make_operation_token(started);
    if (!m_file) return std::unexpected(OperationLockError{OperationLockError::Kind::Unavailable, m_file_error});
    auto attempt = m_file->try_lock();
    if (!attempt)
        return std::unexpected(OperationLockError{OperationLockError::Kind::Unavailable, system_text(attempt.error())});
    // Another instance holds the file. The slot has not been filled yet, so there is nothing to
    // undo on this path or on the failed attempt above.
    if (*attempt == platform::FileLockAttempt::HeldElsewhere) {
        oplock_log()->warn("operation lock rejected other process requested_kind={}", operation_kind_name(kind));
        return std::unexpected(OperationLockError{OperationLockError::Kind::OtherInstance, {}});
    }
    (void)m_file->rewrite(fmt::format("pid={}\nkind={}\ntoken={}\nstarted_unix={}\n", platform::current_process_id(),
                                      operation_kind_name(kind), token, started));
    ActiveOperation active;
    active.token = token;
    active.started_unix = started;
    active.detached = detached;
    // An operation that is not detached counts as claimed from the start, which exempts it from
    // stale reclaim however long it runs. A detached one begins unclaimed with zero holders.
    active.claimed = !detached;
    active.kind = kind;
    m_active = std::move(active);
    oplock_log()->info("acquired operation lock kind={} token_prefix={} detached={} claimed={}",
                       operation_kind_name(kind), token_prefix(token), detached, !detached);
    return token;
}

LockResult<OperationGuard> OperationLock::acquire_operation_guard(OperationKind kind) {
    auto token = acquire_operation_lock(kind, false);
    if (!token) return std::unexpected(token.error());
    // The guard shares ownership of the lock, so the lock object lives at least until the guard
    // has released it.
    return OperationGuard(shared_from_this(), std::move(*token), kind);
}

void OperationLock::release_operation_guard(const std::string& token, OperationKind kind) {
    StateLock lock(*this);
    if (lock.poisoned()) return;
    // The operation may already have ended through release_operation_lease, and another may hold
    // the slot. Comparing the token keeps a late guard from ending that other operation.
    if (!matches_locked(token)) return;
    // A guard has no caller left to end it again: its operation ends even when the file
    // refuses the unlock, or it would block this process until it exits.
    if (m_file) (void)unlock_file(*m_file);
    clear_download_cancel();
    m_active.reset();
    oplock_log()->info("released operation lock kind={} token_prefix={}", operation_kind_name(kind),
                       token_prefix(token));
}

// Adds one holder to the operation and, for a detached one, stops its stale timer. Claims may be
// repeated; release_operation_lease has to be called once for each before the operation ends.
LockResult<void> OperationLock::claim_operation_lease(const std::string& token, std::optional<OperationPhase> phase) {
    StateLock lock(*this);
    if (lock.poisoned()) return std::unexpected(poisoned_state());
    // The token is compared before staleness is looked at: a claim 400 seconds after the start
    // still succeeds if no other call reclaimed the operation first.
    if (!matches_locked(token)) {
        if (auto reclaimed = reclaim_stale_locked(); !reclaimed) return std::unexpected(reclaimed.error());
        oplock_log()->warn("operation token validation failed");
        return std::unexpected(invalid_token());
    }
    auto& a = *m_active;
    if (a.detached && !a.claimed) {
        a.claimed = true;
        oplock_log()->info("claimed detached operation lease kind={} token_prefix={}", operation_kind_name(a.kind),
                           token_prefix(token));
    }
    // Stops at the maximum, since a wrap to 0 would make the next release end an operation that
    // still has holders.
    if (a.holders < UINT32_MAX) ++a.holders;
    if (phase) {
        oplock_log()->info("claimed operation at phase kind={} phase={} token_prefix={}", operation_kind_name(a.kind),
                           operation_phase_name(*phase), token_prefix(token));
        a.phase = *phase;
    }
    return {};
}

LockResult<void> OperationLock::release_operation_lease(const std::string& token) {
    StateLock lock(*this);
    if (lock.poisoned()) return std::unexpected(poisoned_state());
    if (!matches_locked(token)) {
        if (auto reclaimed = reclaim_stale_locked(); !reclaimed) return std::unexpected(reclaimed.error());
        oplock_log()->warn("end_operation received invalid token");
        return std::unexpected(invalid_token());
    }
    auto& a = *m_active;
    // The count before the decrement decides. With two holders the first release sees 2 and
    // returns with one remaining; the second sees 1 and ends the operation. A count of 0, acquired
    // but never claimed, also ends it.
    const std::uint32_t before = a.holders;
    if (a.holders > 0) --a.holders;
    if (before > 1) {
        oplock_log()->debug("released operation lease holder kind={} remaining={} token_prefix={}",
                            operation_kind_name(a.kind), a.holders, token_prefix(token));
        return {};
    }
    // Copied because a refers into m_active, which end_active_locked resets. If the unlock fails,
    // the record stays with 0 holders, and calling again with the same token retries the end.
    const auto kind = a.kind;
    if (auto ended = end_active_locked(); !ended) return ended;
    oplock_log()->info("ended operation lock kind={} token_prefix={}", operation_kind_name(kind), token_prefix(token));
    return {};
}

// Takes any phase, also an earlier one; order is left to the caller. Moving to Committing makes
// later pause and cancel calls return false.
LockResult<void> OperationLock::set_operation_phase(const std::string& token, OperationPhase phase) {
    StateLock lock(*this);
    if (lock.poisoned()) return std::unexpected(poisoned_state());
    if (!matches_locked(token)) return std::unexpected(invalid_token());
    if (m_active->phase != phase) {
        oplock_log()->info("operation phase kind={} from={} to={} token_prefix={}", operation_kind_name(m_active->kind),
                           operation_phase_name(m_active->phase), operation_phase_name(phase), token_prefix(token));
        m_active->phase = phase;
    }
    return {};
}

OperationPhase OperationLock::current_operation_phase() {
    StateLock lock(*this);
    if (lock.poisoned()) return OperationPhase::Idle;
    // Idle also stands for an empty slot or a poisoned state, so it does not prove that the lock
    // can be acquired.
    return m_active ? m_active->phase : OperationPhase::Idle;
}

LockResult<void> OperationLock::mark_operation_mutation_started(const std::string& token) {
    StateLock lock(*this);
    if (lock.poisoned()) return std::unexpected(poisoned_state());
    if (!matches_locked(token)) return std::unexpected(invalid_token());
    if (!m_active->mutation_started)
        oplock_log()->info("operation mutation started kind={} token_prefix={}", operation_kind_name(m_active->kind),
                           token_prefix(token));
    m_active->mutation_started = true;
    // A new mutation cancels an earlier rollback mark: started, rolled back, started again and
    // then failed gives outcome-unknown, not rolled-back.
    m_active->rolled_back = false;
    return {};
}

LockResult<void> OperationLock::mark_operation_rolled_back(const std::string& token) {
    StateLock lock(*this);
    if (lock.poisoned()) return std::unexpected(poisoned_state());
    if (!matches_locked(token)) return std::unexpected(invalid_token());
    // Without a started mutation there is nothing to roll back, and the call succeeds unchanged; a
    // failure then still reads failed-before-commit.
    if (m_active->mutation_started) {
        oplock_log()->info("operation mutation rolled back kind={} token_prefix={}",
                           operation_kind_name(m_active->kind), token_prefix(token));
        m_active->rolled_back = true;
    }
    return {};
}

LockResult<void> OperationLock::mark_operation_outcome_ambiguous(const std::string& token) {
    StateLock lock(*this);
    if (lock.poisoned()) return std::unexpected(poisoned_state());
    if (!matches_locked(token)) return std::unexpected(invalid_token());
    if (!m_active->outcome_ambiguous)
        oplock_log()->info("operation outcome became ambiguous kind={} token_prefix={}",
                           operation_kind_name(m_active->kind), token_prefix(token));
    // No call clears this mark while the operation lives. It outweighs the mutation and rollback
    // marks on failure, but a success still wins.
    m_active->outcome_ambiguous = true;
    return {};
}

// Judges and stores the outcome but leaves the operation active; the caller still has to release
// it. After a failure, no marks give failed-before-commit, a started mutation gives
// outcome-unknown, and started plus rolled back gives rolled-back.
LockResult<OperationOutcomeEntry> OperationLock::record_operation_outcome(const std::string& token, bool succeeded) {
    StateLock lock(*this);
    if (lock.poisoned()) return std::unexpected(poisoned_state());
    if (!matches_locked(token)) return std::unexpected(invalid_token());
    const auto& a = *m_active;
    OperationOutcome outcome = succeeded             ? OperationOutcome::Succeeded
                               : a.outcome_ambiguous ? OperationOutcome::OutcomeUnknown
                               : a.mutation_started
                                   ? (a.rolled_back ? OperationOutcome::RolledBack : OperationOutcome::OutcomeUnknown)
                                   : OperationOutcome::FailedBeforeCommit;
    // A pause must be both requested and confirmed for the failure to be kept as resumable. The
    // snapshot is taken now because the active record disappears on release. A plain
    // failed-before-commit or rolled-back result leaves an older paused download in place, so it
    // can be tried again.
    if (!succeeded && a.pause_requested && a.pause_confirmed)
        m_paused = PausedOperation{snapshot_locked(a), a.kind, a.resume};
    else if (outcome == OperationOutcome::Succeeded || outcome == OperationOutcome::OutcomeUnknown)
        m_paused.reset();
    OperationOutcomeEntry entry{a.token, a.kind, a.phase, outcome};
    // Bounded by kOutcomeHistory: the 17th entry pushes out the first, and that token is then no
    // longer found.
    m_history.push_back(entry);
    while (m_history.size() > kOutcomeHistory) m_history.pop_front();
    return entry;
}

std::optional<OperationOutcomeEntry> OperationLock::find_operation_outcome(const std::string& token) {
    StateLock lock(*this);
    if (lock.poisoned()) return std::nullopt;
    // Searched from the newest, so an operation recorded twice answers with its latest outcome.
    // The token need not be active any more.
    for (auto it = m_history.rbegin(); it != m_history.rend(); ++it)
        if (it->id == token) return *it;
    return std::nullopt;
}

Json OperationLock::snapshot_locked(const ActiveOperation& a) const {
    // Static, so the captureless lambda below can use it.
    static const core::codec::RecordCodec<DownloadProgress> progress_codec = [] {
        using P = DownloadProgress;
        core::codec::RecordCodec<P> c("DownloadProgress");
        c.required("downloaded", &P::downloaded).required("total", &P::total).required("source", &P::source);
        return c;
    }();
    static const core::codec::RecordCodec<ActiveOperation> codec = [] {
        using core::codec::Presence;
        core::codec::RecordCodec<ActiveOperation> c("OperationSnapshot");
        // Serves both "cancellable" and "interruptible", so the two fields agree with each other
        // and with the phase test in pause and cancel.
        const auto interruptible_now = [](const ActiveOperation& r) -> std::optional<Json> {
            return interruptible(r.phase);
        };
        c.required("id", &ActiveOperation::token)
            .custom("kind", Presence::Required, nullptr,
                    [](const ActiveOperation& r) -> std::optional<Json> { return Json(operation_kind_name(r.kind)); })
            .custom("phase", Presence::Required, nullptr,
                    [](const ActiveOperation& r) -> std::optional<Json> { return Json(operation_phase_name(r.phase)); })
            .custom("progress", Presence::Required, nullptr,
                    [](const ActiveOperation& r) -> std::optional<Json> {
                        return r.progress ? progress_codec.write(*r.progress) : Json(nullptr);
                    })
            .required("paused", &ActiveOperation::paused)
            .custom("historical", Presence::Required, nullptr,
                    [](const ActiveOperation& r) -> std::optional<Json> {
                        return r.historical ? historical_install_json(*r.historical) : Json(nullptr);
                    })
            .custom("resume", Presence::Required, nullptr,
                    [](const ActiveOperation& r) -> std::optional<Json> {
                        return r.resume ? Json(*r.resume) : Json(nullptr);
                    })
            .custom("cancellable", Presence::Required, nullptr, interruptible_now)
            .custom("interruptible", Presence::Required, nullptr, interruptible_now);
        return c;
    }();
    return codec.write(a);
}

std::optional<Json> OperationLock::snapshot_active_operation() {
    StateLock lock(*this);
    if (lock.poisoned()) return std::nullopt;
    if (!m_active) return std::nullopt;
    return snapshot_locked(*m_active);
}

std::optional<Json> OperationLock::paused_operation_snapshot() {
    StateLock lock(*this);
    if (lock.poisoned()) return std::nullopt;
    // A running operation hides the paused one without dropping it; it shows again once the slot
    // is free, unless something reset it meanwhile.
    if (m_active || !m_paused) return std::nullopt;
    return m_paused->snapshot;
}

LockResult<void> OperationLock::record_operation_download_progress(const std::string& token,
                                                                   const DownloadProgress& progress) {
    StateLock lock(*this);
    if (lock.poisoned()) return std::unexpected(poisoned_state());
    if (!matches_locked(token)) return std::unexpected(invalid_token());
    auto& a = *m_active;
    a.progress = progress;
    // Progress that arrives after a pause request must not show the download as running again.
    if (!a.pause_requested) a.paused = false;
    // The first progress of an unrelated download discards the older paused one. An operation that
    // resumes it must therefore call set_operation_resume_request before it reports progress.
    if (!a.pause_requested && !a.resumes_paused) m_paused.reset();
    return {};
}

bool OperationLock::pause_operation_download(const std::string& token) {
    StateLock lock(*this);
    if (lock.poisoned()) return false;
    if (!matches_locked(token) || !interruptible(m_active->phase)) return false;
    // If the download refuses the pause, the flags stay untouched and the operation goes on as
    // before.
    if (!pause_windows_download()) return false;
    m_active->paused = true;
    m_active->pause_requested = true;
    // A fresh pause needs its own confirmation; one left from an earlier pause would let an
    // unrelated failure be kept as resumable.
    m_active->pause_confirmed = false;
    return true;
}

bool OperationLock::cancel_operation_download(const std::string& token) {
    StateLock lock(*this);
    if (lock.poisoned()) return false;
    if (!matches_locked(token) || !interruptible(m_active->phase)) return false;
    cancel_windows_download();
    // Clearing the pause flags makes the failure that follows count as cancelled rather than
    // paused, so record_operation_outcome keeps no snapshot to resume.
    m_active->paused = false;
    m_active->pause_requested = false;
    m_active->pause_confirmed = false;
    m_paused.reset();
    return true;
}

void OperationLock::discard_paused_operation_snapshot() {
    StateLock lock(*this);
    if (lock.poisoned()) return;
    m_paused.reset();
}

LockResult<void> OperationLock::confirm_operation_paused_terminal(const std::string& token) {
    StateLock lock(*this);
    if (lock.poisoned()) return std::unexpected(poisoned_state());
    if (!matches_locked(token)) return std::unexpected(invalid_token());
    // Second step of a pause: request, confirm, then record the failed outcome. Without a request
    // the call succeeds and changes nothing.
    if (m_active->pause_requested) m_active->pause_confirmed = true;
    return {};
}

LockResult<void> OperationLock::set_operation_resume_request(const std::string& token, OperationResumeRequest request) {
    StateLock lock(*this);
    if (lock.poisoned()) return std::unexpected(poisoned_state());
    if (!matches_locked(token)) return std::unexpected(invalid_token());
    auto& a = *m_active;
    a.resumes_paused = false;
    // Kind and whole request must both match the paused operation. The comparison has to precede
    // the move below, which empties request.
    if (m_paused) a.resumes_paused = m_paused->kind == a.kind && m_paused->resume == request;
    a.resume = std::move(request);
    return {};
}

LockResult<void> OperationLock::forget_resume_context(const std::string& token) {
    StateLock lock(*this);
    if (lock.poisoned()) return std::unexpected(poisoned_state());
    if (!matches_locked(token)) return std::unexpected(invalid_token());
    m_active->resume.reset();
    m_active->resumes_paused = false;
    // A paused download kept under the same expectation would offer the page a resume that
    // can only be refused again.
    m_paused.reset();
    return {};
}

// Poisoned state, no lock file or a failed attempt on it are answered with false; a stale
// operation that could not be ended counts as busy.
bool OperationLock::is_operation_lock_busy() {
    StateLock lock(*this);
    if (lock.poisoned()) return false;
    if (!reclaim_stale_locked()) return true;
    // Must return before the file is probed: the unlock after the probe would otherwise give up
    // the lock of the running operation.
    if (m_active) return true;
    if (!m_file) return false;
    // Probing takes the lock when it is free, so it has to be given back, or other instances would
    // be refused with OtherInstance.
    auto attempt = m_file->try_lock();
    if (!attempt) return false;
    if (*attempt == platform::FileLockAttempt::HeldElsewhere) return true;
    (void)unlock_file(*m_file);
    return false;
}

void log_refused_operation_evidence(const LockResult<void>& marked) {
    if (!marked)
        core::log::log_target("codex_manager_core::commands")
            ->error("failed to record Windows operation evidence: {}", marked.error().display());
}

} // namespace quvix::services::desktop_app_manager
