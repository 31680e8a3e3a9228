#pragma once
// One change of a client's files as a unit, safe against crashes and against other programs
// editing the same files.
//
// Invariants:
//  1. The plan (pre and planned digest of every changed file, a staged copy of every new
//     content) is in the journal before any client file is touched.
//  2. The plan is marked published before the first client file is replaced; a published
//     plan is only ever finished (rolled forward), never undone.
//  3. A file is replaced only while its digest is still the one the plan was made from;
//     a file changed by someone else is re-planned (at most three times) or left alone.
//  4. The commit step runs after the files and before the plan is cleared, so it may run
//     twice for one operation (once more by the settle after a crash); commits tolerate it.
//
// States of a target's journal entry: no pending -> pending -> pending published -> no
// pending. A record left behind at any point is settled at start-up, before the next
// operation on the target, or by the mode controller.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "live/live_engine.h"
#include "live/live_state.h"
#include "result.h"

namespace quvix::live {

using CommitStep = std::function<Result<void>(const PendingTarget&)>;

struct RecoveryOutcome {
    enum class Kind : std::uint8_t { Discarded, RolledForward, RolledForwardExcept, Abandoned };
    Kind kind = Kind::Discarded;
    std::vector<std::string> paths;
    // "RolledForward", "Abandoned { paths: [\"a\", \"b\"] }".
    std::string text() const;
    bool operator==(const RecoveryOutcome&) const = default;
};

// Paths as a debug list: ["a", "b"], quotes and backslashes escaped.
std::string debug_path_list(const std::vector<std::string>& paths);

struct LiveRunReport {
    std::optional<RecoveryOutcome> settled;
    std::vector<std::string> written;
};

// What the standard commit needs of the rest of the application: making a provider current
// for an app (settings and database).
struct LiveCommitServices {
    std::function<Result<void>(const std::string& app_key, const std::string& provider_id)> set_current_provider;
};

// The standard commit: the pointer becomes the app's current provider, the written record
// becomes the target's.
Result<void> set_current_provider_for_app(const LiveCommitServices& services, const std::filesystem::path& dir,
                                          const std::string& key, const PendingTarget& target);
CommitStep standard_commit(LiveCommitServices services, std::filesystem::path dir, std::string key);

class LiveOperation {
  public:
    LiveOperation(std::filesystem::path dir, LiveTargetGuard guard)
        : m_dir(std::move(dir)), m_guard(std::move(guard)) {}
    const std::filesystem::path& dir() const { return m_dir; }
    const std::string& key() const { return m_guard.key(); }

  private:
    std::filesystem::path m_dir;
    LiveTargetGuard m_guard;
};

Result<LiveOperation> begin_live_operation(const LiveCommitServices& services, const std::filesystem::path& dir,
                                           const std::string& key);

Result<LiveRunReport> run_live_operation(const std::filesystem::path& dir, const std::string& key,
                                         const std::string& op, const std::vector<LiveFileSpec>& files,
                                         const PendingTarget& target, const CommitStep& commit);

// The caller holds the target lock.
Result<std::optional<RecoveryOutcome>> resolve_pending_live_write(const std::filesystem::path& dir,
                                                                  const std::string& key, const CommitStep& commit);

Result<std::optional<RecoveryOutcome>>
settle_target_under_lock(const LiveCommitServices& services, const std::filesystem::path& dir, const std::string& key);

struct RecoverySweepEntry {
    std::string key; // "*" when the pending targets could not be listed
    Result<std::optional<RecoveryOutcome>> result;
};

// Start-up recovery: settles every pending operation; never fails, logs one line per target.
std::vector<RecoverySweepEntry> recover_live_operations(const LiveCommitServices& services,
                                                        const std::filesystem::path& dir);

bool has_unsettled_live_operation(const std::filesystem::path& dir, const std::string& key);
Result<std::optional<bool>> pending_operation_published(const std::filesystem::path& dir, const std::string& key);
void discard_pending_operation(const std::filesystem::path& dir, const std::string& key, const Pending& pending);

} // namespace quvix::live
