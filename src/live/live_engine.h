#pragma once
// The file-level machinery of the live engine: the engine directory, digests, reading a live
// file, preparing and staging new content, first-write backups, putting staged content in
// place and the per-target lock.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "format/live_document.h"
#include "format/live_error.h"
#include "live/live_state.h"

namespace quvix::live {

// `.quvix` in the user's home, also when the data directory has been moved.
std::filesystem::path quvix_data_dir();
std::filesystem::path live_first_write_dir(const std::filesystem::path& engine_dir);

// SHA-256 as 64 lowercase hex digits; none for none.
std::optional<std::string> live_digest(const std::optional<format::Bytes>& bytes);

format::LiveResult<std::optional<format::Bytes>> read_file_if_exists(const std::string& path);

struct LiveFileSpec {
    std::string path;
    bool is_private = false; // holds secrets: created owner-only; an existing file keeps its mode
    format::LiveTransform transform;
    // When set, a file that cannot be read while the operation is prepared is left out of it
    // (after this is told why) instead of failing the whole operation.
    std::function<void(const format::LiveError&)> on_unreadable = {};
};

struct PreparedFile {
    std::string path;
    bool is_private = false;
    std::optional<std::string> pre;
    std::optional<format::Bytes> current;
    std::optional<std::string> planned_digest;
    std::optional<format::Bytes> planned;
    format::LiveTransform transform;
};

// Reads the current bytes and renders the planned ones.
format::LiveResult<PreparedFile> prepare_live_file(const LiveFileSpec& spec);
format::LiveResult<PreparedFile> render_prepared(const std::string& path, bool is_private,
                                                 const format::LiveTransform& transform,
                                                 std::optional<format::Bytes> current);
bool prepared_file_unchanged(const PreparedFile& prepared);
// A new temporary file beside the target holding the planned bytes; none when the plan
// deletes the file.
Result<std::optional<std::string>> stage_planned_content(const PreparedFile& prepared);

// Staged copies are named "{file}.tmp.quvix-live.{pid}.{nanos}.{counter}" beside their
// target, so a copy a crash left behind is recognisably the engine's own.
inline constexpr std::string_view kStagedCopyTag = "tmp.quvix-live";
bool is_staged_copy_name(std::string_view candidate, std::string_view target_name);
// Deletes the engine's staged copies beside each client file, except those in `keep` (named
// by a pending record); returns the removed paths. Anything not named exactly like a staged
// copy of that file, or not a regular file, is left alone.
std::vector<std::string> remove_stray_staged_copies(const std::vector<std::string>& client_paths,
                                                    const std::vector<std::string>& keep = {});

Result<void> backup_before_first_write(const std::filesystem::path& engine_dir, const std::string& target_path,
                                       const std::optional<format::Bytes>& current);
// The file a client's path leads to: the path itself, or the final target of the link the
// user made there. Staged copies sit beside it and replace it; the link stays.
std::filesystem::path live_file_target(const std::string& path);
// Moves the staged copy over the target or deletes it. The folder is not synced here: the
// caller syncs every changed folder once, with sync_changed_folders, before the journal
// moves past the change.
Result<void> apply_pending_file(const PendingFile& file);
std::filesystem::path changed_folder(const PendingFile& file);
Result<void> sync_changed_folders(const std::vector<const PendingFile*>& files);
void remove_staged_file(const PendingFile& file);
void remove_staged_files(const std::vector<std::string>& staged_paths);

// One live operation per target key at a time within the process. Not re-entrant.
class LiveTargetGuard {
  public:
    LiveTargetGuard() = default;
    explicit LiveTargetGuard(std::string key) : m_key(std::move(key)) {}
    LiveTargetGuard(LiveTargetGuard&& other) noexcept : m_key(std::move(other.m_key)) { other.m_key.reset(); }
    LiveTargetGuard& operator=(LiveTargetGuard&& other) noexcept;
    LiveTargetGuard(const LiveTargetGuard&) = delete;
    LiveTargetGuard& operator=(const LiveTargetGuard&) = delete;
    ~LiveTargetGuard() { release(); }
    void release();
    const std::string& key() const { return *m_key; }

  private:
    std::optional<std::string> m_key;
};

LiveTargetGuard acquire_live_target_lock(const std::string& key);
// How many callers wait for a key someone else holds.
std::size_t live_target_lock_waiters();

namespace fault {
// Called at each step of an operation with the step's name ("journal", "staged", "published",
// "applied", "committed" ...). A test hook may throw to simulate the process dying there:
// nothing after that point runs, as after a real crash.
void set_step_hook(std::function<void(std::string_view step)> hook);
void step(std::string_view name);
} // namespace fault

} // namespace quvix::live
