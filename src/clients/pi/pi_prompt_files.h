#pragma once
// Pi's instruction files in its agent directory, edited in place: `SYSTEM.md` (replaces Pi's
// system prompt), `APPEND_SYSTEM.md` (added after it) and `AGENTS.md` (the prompt service's
// file for Pi). Pi and the user's editor change these files too, so every change carries the
// revision the caller last read and is refused when the file no longer has it.
//
// Invariants:
//  1. A revision is "missing" for an absent file, otherwise the SHA-256 of the file's bytes as
//     stored, in 64 lower-case hexadecimal digits; revisions are compared as exact texts.
//  2. Every read and change of these files (and of Pi's prompt templates) holds
//     `PiPromptFileLock`, one process-wide lock that is not re-entrant. A holder that leaves by
//     an exception poisons it for good.
//  3. No file over 1 MiB is read or written; a file is read through the limit even when it
//     grows while it is read.
//  4. A prompt file that is a directory or a link leading out of the agent directory is
//     refused before anything is read or written.
//  5. Nothing is cached: the agent directory is resolved and the disk read on every call.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "clients/prompt_file.h"
#include "core/result.h"
#include "records/pi_prompt_file.h"

namespace quvix::clients::pi {

inline constexpr std::size_t kPiPromptFileLimit = 1'048'576;
inline constexpr std::string_view kPiMissingRevision = "missing";
inline constexpr std::string_view kPiPromptFileLabel = "Pi prompt file";
inline constexpr std::string_view kPiAgentsMdLabel = "Pi AGENTS.md";

// The held `PiPromptFileLock`; released when dropped.
class PiPromptFileGuard {
  public:
    PiPromptFileGuard(PiPromptFileGuard&& other) noexcept = default;
    PiPromptFileGuard& operator=(PiPromptFileGuard&&) = delete;
    ~PiPromptFileGuard();

  private:
    friend Result<PiPromptFileGuard> acquire_pi_prompt_file_lock();
    PiPromptFileGuard(std::unique_lock<std::mutex> lock, int exceptions_at_entry)
        : m_lock(std::move(lock)), m_exceptions_at_entry(exceptions_at_entry) {}
    std::unique_lock<std::mutex> m_lock;
    int m_exceptions_at_entry;
};

// Marks the lock poisoned from a holder that caught a failure of its own work (the prompt
// template guard turns a throw into an error, so the guard above never sees it unwind).
void poison_pi_prompt_file_lock();

// Configuration error "Pi prompt file lock is poisoned: poisoned lock: another task failed
// inside" once a holder failed.
Result<PiPromptFileGuard> acquire_pi_prompt_file_lock();

// The file's bytes, none when it does not exist; never more than the limit ("{label} exceeds
// the 1 MiB limit: {path}"); anything but a regular file is an I/O error.
Result<std::optional<std::string>> read_limited_prompt_file(const std::filesystem::path& path, std::string_view label);
std::string compute_pi_prompt_revision(std::string_view bytes);
// Conflict "{label} changed outside Tandro: {path}" when the file's revision is not `expected`.
Result<void> check_pi_prompt_file_revision(const std::filesystem::path& path, std::string_view expected,
                                           std::string_view label);
Result<PiPromptFileState> read_pi_prompt_file(const std::filesystem::path& agent_dir, PiPromptFileKind kind);

// The commands' operations on `SYSTEM.md` and `APPEND_SYSTEM.md`, each under the lock.
Result<PiPromptFileState> get_pi_prompt_file(PiPromptFileKind kind);
// Writes the content exactly as given; the state read back afterwards.
Result<PiPromptFileState> replace_pi_prompt_file(PiPromptFileKind kind, std::string_view expected_revision,
                                                 std::string_view content);
// True when a file was removed, false when there was none.
Result<bool> delete_pi_prompt_file(PiPromptFileKind kind, std::string_view expected_revision);

// Pi's `AGENTS.md` for the prompt service, which holds the lock across its own database work
// and passes the path to the three operations below (they take no lock themselves).
using PiAgentsMdSnapshot = clients::PromptFileSnapshot;
struct PiAgentsMdLock {
    std::filesystem::path path;
    PiPromptFileGuard guard;
};
Result<PiAgentsMdLock> lock_pi_agents_md();
Result<PiAgentsMdSnapshot> read_pi_agents_md(const std::filesystem::path& path);
Result<void> write_pi_agents_md(const std::filesystem::path& path, std::string_view expected_revision,
                                std::string_view content);
// A file already gone when it is removed counts as removed.
Result<void> delete_pi_agents_md(const std::filesystem::path& path, std::string_view expected_revision);

// `AGENTS.md` under the held lock, as the client module hands it to the prompt service.
Result<std::unique_ptr<clients::LockedPromptFile>> lock_pi_agents_md_file();

} // namespace quvix::clients::pi
