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
//
// Durability order of a run. "sync" is an fsync of a file, "dir" one of a folder; every
// line is on the disk before the next one starts, so a power loss anywhere leaves a state
// that recovery settles to all-old or all-new:
//
//   stage      each changed file: write staged copy (owner-only if private), sync
//              dir of each folder holding a staged copy (new folders: their parents too)
//   plan       journal: write temp (0600), sync, rename           -- no dir: a plan lost
//              to a power loss only strands staged copies, which the next settle sweeps
//   for each changed file, in order:
//     backup   first write of this path only: copy: write, sync, rename, dir;
//              then marker: write, sync, rename, dir              -- copy before marker
//     publish  first file only: journal (published): write, sync, rename, dir
//     replace  rename staged copy over the file, or unlink it    -- no dir yet
//   dirs       dir of each folder where a file was replaced or deleted
//   commit     the commit step (settings, database)
//   clear      journal: write, sync, rename                       -- no dir: a lost clear
//              brings back the published record with every file at-planned, and the
//              next settle commits again
//
// A re-planned file stages a new copy (write, sync, dir) and, once published, stores the
// record durably (write, sync, rename, dir) before that file is replaced. Rolling forward
// in recovery keeps the same order: backup, replace, dir of each changed folder, commit,
// clear. Discarding needs nothing durable: a lost discard is discarded again.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "live/live_engine.h"
#include "live/live_state.h"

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
    // What each file of the operation holds once the run is done (none: absent), as the
    // engine last read or wrote it, so a caller need not read the files again.
    std::vector<std::pair<std::string, std::optional<format::Bytes>>> contents;
    const std::optional<format::Bytes>* content_of(const std::string& path) const {
        for (const auto& [p, bytes] : contents)
            if (p == path) return &bytes;
        return nullptr;
    }
};

// What the standard commit needs of the rest of the application: making a provider current
// for an app (settings and database).
struct LiveCommitServices {
    std::function<Result<void>(const std::string& app_key, const std::string& provider_id)> set_current_provider;
    // A commit the target's `extras` describe (the database step of a chained MCP write); it
    // does nothing for extras it does not know.
    std::function<Result<void>(const std::string& key, const Json& extras)> commit_extras;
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

// The stage and plan lines of a run (see the durability order above): a staged copy of every
// planned content, the folders holding them synced, then the plan in the journal, not yet
// published. `files` is the run's changed files in order; the plan names them in that order.
// On a failure every copy staged so far is removed and the journal is left as it was. The
// caller holds the target lock and no record of the target is pending.
Result<Pending> stage_and_record_plan(const std::filesystem::path& dir, const std::string& key, const std::string& op,
                                      const PendingTarget& target, const std::vector<PreparedFile>& files);

// The caller holds the target lock.
Result<std::optional<RecoveryOutcome>> resolve_pending_live_write(const std::filesystem::path& dir,
                                                                  const std::string& key, const CommitStep& commit);

Result<std::optional<RecoveryOutcome>>
settle_target_under_lock(const LiveCommitServices& services, const std::filesystem::path& dir, const std::string& key);

struct RecoverySweepEntry {
    std::string key; // "*" when the pending targets could not be listed
    Result<std::optional<RecoveryOutcome>> result;
};

// Start-up recovery: settles every pending operation, then deletes the engine's staged
// copies left beside `client_files` and beside the files of the settled records (a crash
// between staging and the journal leaves copies no record names). Never fails, logs one
// line per target.
std::vector<RecoverySweepEntry> recover_live_operations(const LiveCommitServices& services,
                                                        const std::filesystem::path& dir,
                                                        const std::vector<std::string>& client_files = {});

// The files a target's operations may touch, by target key, as the clients above this floor
// know them; handed in once at start-up. A pending record that names any other file, or a
// path with a ".." component, is not acted on: nothing is moved, replaced or deleted, the
// record is logged and dropped. Unset (none given): only the staged-copy checks apply.
using KnownLiveFiles = std::function<std::vector<std::filesystem::path>(const std::string& key)>;
void set_known_live_files(KnownLiveFiles known);

bool has_unsettled_live_operation(const std::filesystem::path& dir, const std::string& key);
Result<std::optional<bool>> pending_operation_published(const std::filesystem::path& dir, const std::string& key);
void discard_pending_operation(const std::filesystem::path& dir, const std::string& key, const Pending& pending);

} // namespace quvix::live
