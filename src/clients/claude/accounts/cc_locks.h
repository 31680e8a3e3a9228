#pragma once
// Claude Code guards its sign-in with lock directories: `.storage-write.lock` and
// `.oauth_refresh.lock` inside a configuration folder, the folder's name plus ".lock" beside
// it, and the global state file's name plus ".lock". A lock is taken by creating the
// directory and released by removing it; a lock whose modification time is older than its
// stale limit belongs to a holder that died and may be taken over. A guard never removes a
// lock another process took over (its modification time changed): that holder still needs it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/override_cell.h"
#include "core/result.h"

namespace quvix::clients::claude::accounts {

// Where one Claude Code configuration lives: the default one (the resolved configuration
// folder, its global state file `.claude.json` in the home) or an account's own folder.
struct ClaudeConfigLocation {
    std::filesystem::path config_dir;
    // The global state file when the folder holds no `.config.json`: for the default
    // location `.claude.json` in the home, for an account folder `.claude.json` inside it.
    std::filesystem::path global_state_fallback;
    bool is_default = false;

    // The default location as the settings resolve it now.
    static ClaudeConfigLocation default_location();
    static ClaudeConfigLocation in_dir(const std::filesystem::path& config_dir);

    // `.config.json` inside the folder when that file exists, else the fallback.
    std::filesystem::path global_state_path() const;
    std::filesystem::path credentials_path() const { return config_dir / ".credentials.json"; }
};

struct ClaudeLockOptions {
    std::chrono::nanoseconds stale_after;
    std::chrono::nanoseconds wait_at_most;
};

class ClaudeCodeLockGuard {
  public:
    ClaudeCodeLockGuard(std::filesystem::path path, std::optional<std::filesystem::file_time_type> taken_at)
        : m_path(std::move(path)), m_taken_at(taken_at) {}
    ClaudeCodeLockGuard(ClaudeCodeLockGuard&& other) noexcept;
    ClaudeCodeLockGuard& operator=(ClaudeCodeLockGuard&&) = delete;
    ClaudeCodeLockGuard(const ClaudeCodeLockGuard&) = delete;
    ClaudeCodeLockGuard& operator=(const ClaudeCodeLockGuard&) = delete;
    ~ClaudeCodeLockGuard();

    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
    std::optional<std::filesystem::file_time_type> m_taken_at;
    bool m_released = false;
};

// The token-refresh lock first, the configuration lock second; released in reverse order.
struct ClaudeOAuthLocks {
    ClaudeCodeLockGuard refresh;
    ClaudeCodeLockGuard config;
};

inline constexpr ClaudeLockOptions kStorageWriteLockOptions{std::chrono::seconds(15), std::chrono::seconds(10)};
inline constexpr ClaudeLockOptions kOAuthRefreshLockOptions{std::chrono::seconds(60), std::chrono::seconds(10)};
inline constexpr ClaudeLockOptions kConfigLockOptions{std::chrono::seconds(60), std::chrono::seconds(10)};
inline constexpr ClaudeLockOptions kGlobalStateLockOptions{std::chrono::seconds(10), std::chrono::seconds(8)};

// Polls every 100 ms until the wait limit; a stale lock is taken over at once.
Result<ClaudeCodeLockGuard> acquire_claude_lock_dir(const std::filesystem::path& lock_path,
                                                    const ClaudeLockOptions& options);
Result<ClaudeCodeLockGuard> acquire_claude_storage_write_lock(const ClaudeConfigLocation& location);
Result<ClaudeOAuthLocks> acquire_claude_oauth_locks(const ClaudeConfigLocation& location);

// The configuration lock's path: the folder's canonical path with ".lock" appended.
std::filesystem::path claude_config_lock_path(const std::filesystem::path& config_dir);
// The same folder with ".prev" appended to its last name: an account's backup slot.
std::filesystem::path prev_sibling_path(const std::filesystem::path& path);

AppError claude_lock_busy_error();

namespace detail {
// A shorter wait limit of the fixed locks (never the stale limits) while set (tests).
extern core::OverrideCell<std::chrono::nanoseconds> claude_lock_wait;
} // namespace detail

} // namespace quvix::clients::claude::accounts
