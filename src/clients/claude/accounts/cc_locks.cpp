#include "clients/claude/accounts/cc_locks.h"

#include <atomic>
#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>

#include "clients/claude/paths.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"

namespace quvix::clients::claude::accounts {
namespace fs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> cc_lock_log() {
    return core::log::log_target("quvix_lib::services::claude_account::cc_lock");
}

// Zero: the fixed limits hold.

ClaudeLockOptions with_wait_override(ClaudeLockOptions options) {
    if (const auto wait = detail::claude_lock_wait.get(); wait && wait->count() > 0) options.wait_at_most = *wait;
    return options;
}

std::optional<fs::file_time_type> lock_dir_time(const fs::path& path) {
    std::error_code ec;
    const auto time = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return time;
}

bool lock_is_stale(const fs::file_time_type& modified, std::chrono::nanoseconds stale_after) {
    const auto now = fs::file_time_type::clock::now();
    if (now < modified) return false;
    return now - modified > stale_after;
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
    fs::path out = path;
    out += core::text::path_from_text(std::string(suffix));
    return out;
}

} // namespace

ClaudeConfigLocation ClaudeConfigLocation::default_location() {
    return ClaudeConfigLocation{resolve_claude_config_dir(), resolve_claude_mcp_config_path(), true};
}

ClaudeConfigLocation ClaudeConfigLocation::in_dir(const fs::path& config_dir) {
    return ClaudeConfigLocation{config_dir, config_dir / ".claude.json", false};
}

fs::path ClaudeConfigLocation::global_state_path() const {
    fs::path inner = config_dir / ".config.json";
    std::error_code ec;
    if (fs::is_regular_file(inner, ec)) return inner;
    return global_state_fallback;
}

ClaudeCodeLockGuard::ClaudeCodeLockGuard(ClaudeCodeLockGuard&& other) noexcept
    : m_path(std::move(other.m_path)), m_taken_at(other.m_taken_at), m_released(other.m_released) {
    other.m_released = true;
}

ClaudeCodeLockGuard::~ClaudeCodeLockGuard() {
    if (m_released) return;
    const auto now = lock_dir_time(m_path);
    if (now && m_taken_at && *now == *m_taken_at) {
        std::error_code ec;
        fs::remove(m_path, ec);
        return;
    }
    // Declared stale and taken over by another holder: the directory is theirs now.
    cc_lock_log()->warn("[ClaudeAccount] 锁已被别人接管，不删除: {}", core::text::path_to_text(m_path));
}

AppError claude_lock_busy_error() {
    return AppError::localized("claude.snapshot.lock_busy",
                               "Claude Code 正在使用登录信息（刷新或登录中），请稍后再切换",
                               "Claude Code is using its sign-in right now (refreshing or signing in). Try switching "
                               "again in a moment.");
}

Result<ClaudeCodeLockGuard> acquire_claude_lock_dir(const fs::path& lock_path, const ClaudeLockOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    bool parents_created = false;
    for (;;) {
        std::error_code ec;
        if (fs::create_directory(lock_path, ec)) return ClaudeCodeLockGuard(lock_path, lock_dir_time(lock_path));
        bool retry_now = false;
        if (!ec) {
            // create_directory reports an existing directory as "not created" without an error.
            ec = std::make_error_code(std::errc::file_exists);
        }
        if (ec == std::errc::file_exists) {
            const auto first = lock_dir_time(lock_path);
            if (first && lock_is_stale(*first, options.stale_after)) {
                const auto second = lock_dir_time(lock_path);
                std::error_code remove_ec;
                // A holder that touched its lock between the two readings is alive.
                if (second && *second == *first && fs::remove(lock_path, remove_ec) && !remove_ec) retry_now = true;
            }
        } else if (ec == std::errc::no_such_file_or_directory) {
            const fs::path parent = lock_path.parent_path();
            std::error_code parent_ec;
            fs::create_directories(parent, parent_ec);
            if (parent_ec) return app_error_io(parent, IoError::from_error_code(parent_ec));
            if (!parents_created) {
                parents_created = true;
                retry_now = true;
            }
        } else {
            return app_error_io(lock_path, IoError::from_error_code(ec));
        }
        if (retry_now) continue;
        if (std::chrono::steady_clock::now() - start >= options.wait_at_most) return claude_lock_busy_error();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

fs::path claude_config_lock_path(const fs::path& config_dir) {
    std::error_code ec;
    fs::path canonical = fs::canonical(config_dir, ec);
    if (ec) canonical = config_dir;
    while (!canonical.empty() && !canonical.has_filename() && canonical.has_parent_path() &&
           canonical.parent_path() != canonical)
        canonical = canonical.parent_path();
    return with_suffix(canonical, ".lock");
}

fs::path prev_sibling_path(const fs::path& path) {
    fs::path trimmed = path;
    if (!trimmed.has_filename() && trimmed.has_parent_path()) trimmed = trimmed.parent_path();
    return trimmed.parent_path() / core::text::path_from_text((core::text::path_to_text(trimmed.filename()) + ".prev"));
}

Result<ClaudeCodeLockGuard> acquire_claude_storage_write_lock(const ClaudeConfigLocation& location) {
    return acquire_claude_lock_dir(location.config_dir / ".storage-write.lock",
                                   with_wait_override(kStorageWriteLockOptions));
}

Result<ClaudeOAuthLocks> acquire_claude_oauth_locks(const ClaudeConfigLocation& location) {
    auto refresh = TRY(acquire_claude_lock_dir(location.config_dir / ".oauth_refresh.lock",
                                               with_wait_override(kOAuthRefreshLockOptions)));
    // Taking the first lock created a missing configuration folder, so the canonical path
    // of the second is that of the folder itself.
    auto config = TRY(
        acquire_claude_lock_dir(claude_config_lock_path(location.config_dir), with_wait_override(kConfigLockOptions)));
    return ClaudeOAuthLocks{std::move(refresh), std::move(config)};
}

namespace detail {
core::OverrideCell<std::chrono::nanoseconds> claude_lock_wait;
} // namespace detail

} // namespace quvix::clients::claude::accounts
