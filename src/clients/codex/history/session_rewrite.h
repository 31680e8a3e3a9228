#pragma once
// Rewriting the provider bucket of Codex session logs. Each log has a `session_meta` line
// whose payload's `model_provider` names the bucket Codex files the session under; moving
// history between buckets means rewriting that member.
//
// Safety sequence around every file that changes (Codex may be appending to it):
//  1. take the fingerprint (last-write time, size) before reading;
//  2. build the new text in memory; a file with no matching line is never copied or written;
//  3. check the fingerprint, copy the file into the backup set, check again;
//  4. replace the file atomically (a reader sees the old or the new file, never a torn one).
// The first failure ends the operation: files rewritten before it stay rewritten, with
// their previous bytes in the backup set, and the file being handled is untouched.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quvix::clients::codex::history {

struct SessionFileFingerprint {
    std::filesystem::file_time_type modified;
    std::uintmax_t size = 0;
    bool operator==(const SessionFileFingerprint&) const = default;
};

// Deepest directory levels visited below each session root.
inline constexpr int kSessionsMaxDepth = 8;
inline constexpr int kArchivedSessionsMaxDepth = 4;
inline constexpr int kBackupJsonlMaxDepth = 10;

// Appends the session files under `dir` (at most `max_depth` levels below it), in listing
// order, descending into subdirectories as they are met.
void collect_codex_session_files(const std::filesystem::path& dir, int max_depth,
                                 std::vector<std::filesystem::path>& out);

// Rewrites `model_provider` of every session_meta line whose bucket is one of `sources`
// (exact, case-sensitive) to `target`; answers the number of files rewritten.
Result<std::uint64_t> migrate_codex_session_files(const std::filesystem::path& codex_home,
                                                  const std::set<std::string>& sources, std::string_view target,
                                                  const std::filesystem::path& backup_set_dir);

// Puts "openai" back on session_meta lines under "custom" whose session id is one of
// `official_ids`; answers the number of files rewritten.
Result<std::uint64_t> restore_codex_session_files(const std::filesystem::path& codex_home,
                                                  const std::set<std::string>& official_ids,
                                                  const std::filesystem::path& backup_set_dir);

// Adds the ids of sessions that the set's jsonl copies recorded under "openai". Unreadable
// copies are skipped with a debug log; never fails.
void collect_backup_session_ids(const std::filesystem::path& backup_set_dir, std::set<std::string>& ids);

Result<SessionFileFingerprint> session_file_fingerprint(const std::filesystem::path& path);

// Fails with "Codex session file changed during migration: {path}" when the file's
// last-write time or size differs from the fingerprint.
Result<void> ensure_session_file_unchanged(const std::filesystem::path& path, const SessionFileFingerprint& before);

namespace detail {
// Called with a file's path after its new text is built and before the safety checks, where
// a test plays Codex writing to the file (session_rewrite_testing.h); empty in the program.
struct SessionRewriteInterleave {
    std::mutex mutex;
    std::function<void(const std::filesystem::path&)> hook;
};
SessionRewriteInterleave& session_rewrite_interleave();
} // namespace detail

} // namespace quvix::clients::codex::history
