#pragma once
// One manager operation at a time, in this process (a slot behind one mutex) and across
// every running instance (an exclusive lock on the file operation.lock).
//
// Invariants:
//  1. The file lock is held exactly while the slot holds an operation of this process.
//  2. Nothing here waits: a busy slot or file is an immediate refusal.
//  3. A detached operation that nobody claimed within 300 s is reclaimed by the next
//     acquisition or token use, so a page that vanished cannot block the manager for good.
//  4. Every end of an operation clears the download-cancel request.
//
// States: idle → held (detached unclaimed | claimed) → idle.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/codec/json.h"
#include "services/desktop_app_manager/manager_error.h"
#include "services/desktop_app_manager/release_records.h"

namespace quvix::platform {
class LockFile;
}

namespace quvix::services::desktop_app_manager {

enum class OperationKind : std::uint8_t { Install, Update, Uninstall, SetInstallRoot, Adopt };
enum class OperationPhase : std::uint8_t { Idle, Preparing, Downloading, Verifying, Applying, Committing, Finishing };
enum class OperationOutcome : std::uint8_t { Succeeded, FailedBeforeCommit, RolledBack, OutcomeUnknown };

std::string_view operation_kind_name(OperationKind kind);
std::string_view operation_phase_name(OperationPhase phase);
std::string_view operation_outcome_name(OperationOutcome outcome);

struct DownloadProgress {
    std::string source;
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
};

// The resume request as the page gave it: {kind, installRoot, expectation}; compared whole.
using OperationResumeRequest = Json;

struct OperationOutcomeEntry {
    std::string id;
    OperationKind kind;
    OperationPhase phase;
    OperationOutcome state;
};
Json outcome_entry_json(const OperationOutcomeEntry& entry);

struct OperationLockError {
    enum class Kind : std::uint8_t { Busy, OtherInstance, InvalidToken, Unavailable } kind;
    std::string detail; // the running kind (Busy) or the error text (Unavailable)
    std::string display() const;
};
template <class T> using LockResult = std::expected<T, OperationLockError>;

// A mark of how far a Windows operation got that the lock refused (a stale token): logged, and
// the operation goes on; its outcome is then judged from the marks the lock has.
void log_refused_operation_evidence(const LockResult<void>& marked);

class OperationLock;

// A scoped hold with an internal token; dropping it releases the lock when it still holds it.
class OperationGuard {
  public:
    OperationGuard(std::shared_ptr<OperationLock> lock, std::string token, OperationKind kind)
        : m_lock(std::move(lock)), m_token(std::move(token)), m_kind(kind) {}
    OperationGuard(OperationGuard&& other) noexcept = default;
    OperationGuard(const OperationGuard&) = delete;
    OperationGuard& operator=(const OperationGuard&) = delete;
    OperationGuard& operator=(OperationGuard&&) = delete;
    ~OperationGuard();
    const std::string& token() const { return m_token; }

  private:
    std::shared_ptr<OperationLock> m_lock;
    std::string m_token;
    OperationKind m_kind;
};

namespace detail {
// The system error (errno) a test makes every unlock of the lock file fail with; 0: none.
// desktop_app_manager_testing.h sets it.
std::atomic<int>& operation_unlock_fault();
} // namespace detail

class OperationLock : public std::enable_shared_from_this<OperationLock> {
  public:
    using Clock = std::function<std::uint64_t()>; // Unix seconds
    static constexpr std::uint64_t kStaleSeconds = 300;

    // Never fails: an error opening the file is kept and reported by every acquisition.
    static std::shared_ptr<OperationLock> open_operation_lock(const std::filesystem::path& path, Clock clock = {});
    ~OperationLock();

    LockResult<std::string> acquire_operation_lock(OperationKind kind, bool detached);
    LockResult<OperationGuard> acquire_operation_guard(OperationKind kind);
    void release_operation_guard(const std::string& token, OperationKind kind);
    LockResult<void> claim_operation_lease(const std::string& token, std::optional<OperationPhase> phase);
    LockResult<void> release_operation_lease(const std::string& token);
    LockResult<void> set_operation_phase(const std::string& token, OperationPhase phase);
    OperationPhase current_operation_phase();
    LockResult<void> mark_operation_mutation_started(const std::string& token);
    LockResult<void> mark_operation_rolled_back(const std::string& token);
    LockResult<void> mark_operation_outcome_ambiguous(const std::string& token);
    LockResult<OperationOutcomeEntry> record_operation_outcome(const std::string& token, bool succeeded);
    std::optional<OperationOutcomeEntry> find_operation_outcome(const std::string& token);
    std::optional<Json> snapshot_active_operation();
    std::optional<Json> paused_operation_snapshot();
    LockResult<void> record_operation_download_progress(const std::string& token, const DownloadProgress& progress);
    bool pause_operation_download(const std::string& token);
    bool cancel_operation_download(const std::string& token);
    void discard_paused_operation_snapshot();
    LockResult<void> confirm_operation_paused_terminal(const std::string& token);
    LockResult<void> set_operation_resume_request(const std::string& token, OperationResumeRequest request);
    // A refused (stale) expectation is no context to resume from, nor is a paused download
    // kept under it.
    LockResult<void> forget_resume_context(const std::string& token);
    // Used when an exit is asked for: is an operation running here or in another instance?
    bool is_operation_lock_busy();

  private:
    struct ActiveOperation {
        std::optional<OperationResumeRequest> resume;
        std::string token;
        std::optional<DownloadProgress> progress;
        // The chosen release the operation installs, when it installs one.
        std::optional<HistoricalInstall> historical;
        std::uint64_t started_unix = 0;
        std::uint32_t holders = 0;
        bool detached = false, claimed = false, mutation_started = false, rolled_back = false,
             outcome_ambiguous = false, paused = false, pause_requested = false, pause_confirmed = false,
             resumes_paused = false;
        OperationKind kind = OperationKind::Install;
        OperationPhase phase = OperationPhase::Preparing;
    };

    // Holds the state mutex for one call. A call that leaves by an exception may have changed
    // the state half-way: the state is then marked poisoned, and no later call trusts it.
    class StateLock {
      public:
        explicit StateLock(OperationLock& owner)
            : m_owner(owner), m_hold(owner.m_mutex), m_exceptions(std::uncaught_exceptions()) {}
        ~StateLock() {
            if (std::uncaught_exceptions() > m_exceptions) m_owner.m_poisoned = true;
        }
        StateLock(const StateLock&) = delete;
        StateLock& operator=(const StateLock&) = delete;
        bool poisoned() const { return m_owner.m_poisoned; }

      private:
        OperationLock& m_owner;
        std::lock_guard<std::mutex> m_hold;
        int m_exceptions;
    };

    OperationLock() = default;
    std::uint64_t now() const;
    LockResult<void> reclaim_stale_locked();
    LockResult<void> end_active_locked();
    Json snapshot_locked(const ActiveOperation& active) const;
    bool matches_locked(const std::string& token) const { return m_active && m_active->token == token; }

    std::mutex m_mutex;
    bool m_poisoned = false; // under m_mutex
    std::optional<ActiveOperation> m_active;
    // An operation that ended while its download was paused: its snapshot as the page sees
    // it, and the kind and resume request a later operation must match to continue it.
    struct PausedOperation {
        Json snapshot;
        OperationKind kind;
        std::optional<OperationResumeRequest> resume;
    };
    std::optional<PausedOperation> m_paused;
    std::deque<OperationOutcomeEntry> m_history;
    std::unique_ptr<platform::LockFile> m_file;
    std::string m_file_error;
    Clock m_clock;
};

} // namespace quvix::services::desktop_app_manager
