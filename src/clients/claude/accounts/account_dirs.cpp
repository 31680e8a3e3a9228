#include "clients/claude/accounts/account_dirs.h"

#include <array>
#include <random>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "clients/claude/accounts/account_store.h"
#include "clients/claude/accounts/cc_locks.h"
#include "clients/claude/paths.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/random.h"
#include "core/text/unicode.h"
#include "core/text/uuid.h"
#include "platform/fs.h"

namespace quvix::clients::claude::accounts {
namespace fs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> account_dirs_log() {
    return core::log::log_target("quvix_lib::services::claude_account");
}

bool starts_with_components(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        if (q->empty()) continue; // a trailing separator of the prefix
        if (p == path.end() || *p != *q) return false;
    }
    return true;
}

fs::path account_root(const fs::path& data_dir) { return data_dir / "claude-accounts"; }

// A link, a junction or another reparse point: removed as an entry, never entered.
bool is_link_entry(const fs::path& path, const fs::file_status& status) {
    return status.type() == fs::file_type::symlink || platform::is_directory_link(path);
}

Result<void> remove_entry_unfollowed(const fs::path& path) {
    std::error_code ec;
    const auto status = platform::entry_status(path, ec);
    if (status.type() == fs::file_type::not_found) return ok();
    if (ec) return app_error_io(path, IoError::from_error_code(ec));
    // A junction is a directory to the file system: the platform removes the link alone, as
    // unlink does a symbolic link, and never what it points to.
    if (is_link_entry(path, status)) return platform::remove_directory_link(path);
    if (status.type() == fs::file_type::directory) {
        std::vector<fs::path> children;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            children.push_back(it->path());
        if (ec) return app_error_io(path, IoError::from_error_code(ec));
        for (const auto& child : children) TRY_VOID(remove_entry_unfollowed(child));
    }
    if (!fs::remove(path, ec) && ec) return app_error_io(path, IoError::from_error_code(ec));
    return ok();
}

} // namespace

std::string new_claude_account_local_id() {
    std::string id = core::text::unique_uuid_v4();
    std::erase(id, '-');
    return id;
}

bool same_canonical_path(const fs::path& a, const fs::path& b) {
    auto canonical_text = [](const fs::path& p) {
        std::error_code ec;
        fs::path c = platform::canonical_path(p, ec);
        return core::text::to_lower(core::text::path_to_text(ec ? p : c));
    };
    return canonical_text(a) == canonical_text(b);
}

Result<void> check_claude_account_dir(const fs::path& data_dir, const fs::path& dir) {
    const std::string text = core::text::path_to_text(dir);
    if (core::text::is_blank(text) || !dir.is_absolute()) return AppError::message("账号目录必须是绝对路径: " + text);
    for (const auto& part : dir)
        if (part == "..") return AppError::message("账号目录不能包含 `..`: " + text);
    if (!starts_with_components(dir, account_root(data_dir)))
        return AppError::message("账号目录不在 Tandro 的账号根下: " + text);
    const fs::path home = config::resolve_home_dir();
    if (same_canonical_path(dir, home / ".claude") || same_canonical_path(dir, resolve_claude_config_dir()))
        return AppError::message("不能把默认的 Claude 配置目录当作账号目录");
    return ok();
}

bool is_claude_account_config_dir(const fs::path& data_dir, std::string_view text) {
    const std::string trimmed(core::text::trim_white_space(text));
    const fs::path path = core::text::path_from_text(trimmed);
    const fs::path root = account_root(data_dir);
    if (!starts_with_components(path, root)) return false;
    std::vector<fs::path> rest;
    auto p = path.begin();
    for (auto q = root.begin(); q != root.end(); ++q)
        if (!q->empty()) ++p;
    for (; p != path.end(); ++p)
        if (!p->empty()) rest.push_back(*p);
    return rest.size() == 2 && is_valid_claude_local_id(core::text::path_to_text(rest[0])) && rest[1] == "config";
}

Result<void> create_dir_all_checked(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return app_error_io(path, IoError::from_error_code(ec));
    return ok();
}

bool claude_credentials_present(const fs::path& dir) {
    std::error_code ec;
    return fs::is_directory(dir, ec) && fs::is_regular_file(dir / ".credentials.json", ec);
}

std::optional<fs::path> resolve_claude_account_config_dir(const fs::path& data_dir, std::string_view key) {
    const StoreFile store = load_claude_accounts(data_dir);
    auto it = store.accounts.find(std::string(key));
    if (it == store.accounts.end() || !is_valid_claude_local_id(it->second.local_id)) return std::nullopt;
    fs::path dir = claude_account_config_dir(data_dir, it->second.local_id);
    if (!check_claude_account_dir(data_dir, dir)) return std::nullopt;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

Result<void> remove_tree_without_following_links(const fs::path& root) {
    std::error_code ec;
    const auto status = platform::entry_status(root, ec);
    if (status.type() == fs::file_type::not_found) return ok();
    if (ec) return app_error_io(root, IoError::from_error_code(ec));
    if (is_link_entry(root, status))
        return AppError::message("账号目录本身是链接，不删除: " + core::text::path_to_text(root));
    return remove_entry_unfollowed(root);
}

void remove_claude_account_dirs_blocking(const fs::path& account_dir, const fs::path& config_dir) {
    if (auto removed = remove_tree_without_following_links(prev_sibling_path(config_dir)); !removed)
        account_dirs_log()->warn("[ClaudeAccount] 删除账号备份目录失败: {}", removed.error().display());
    if (auto removed = remove_tree_without_following_links(account_dir); !removed)
        account_dirs_log()->warn("[ClaudeAccount] 删除账号目录失败: {}", removed.error().display());
}

void remove_claude_account_dirs_for_id(const fs::path& data_dir, std::string_view local_id) {
    if (!is_valid_claude_local_id(local_id)) return;
    remove_claude_account_dirs_blocking(claude_account_dir(data_dir, local_id),
                                        claude_account_config_dir(data_dir, local_id));
}

} // namespace quvix::clients::claude::accounts
