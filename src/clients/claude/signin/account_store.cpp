#include "clients/claude/signin/account_store.h"

#include <map>
#include <memory>

#include <spdlog/spdlog.h>

#include "clients/shared/signin/store_file.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"

namespace quvix::clients::claude::signin {

using clients::shared::signin::SignInStoreFile;
namespace fs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> claude_store_log() {
    return core::log::log_target("quvix_lib::services::claude_account");
}

// One store file per path for the life of the process: a file that could not be set aside
// keeps refusing saves until the next start.
SignInStoreFile& claude_store_file(const fs::path& data_dir) {
    static std::mutex files_lock;
    static std::map<fs::path, std::unique_ptr<SignInStoreFile>> files;
    std::lock_guard lock(files_lock);
    const fs::path path = clients::claude::accounts::claude_accounts_path(data_dir);
    auto& slot = files[path];
    if (!slot) slot = std::make_unique<SignInStoreFile>(path, "quvix_lib::services::claude_account", "[ClaudeAccount]");
    return *slot;
}

} // namespace

std::mutex& claude_account_store_lock() {
    static std::mutex lock;
    return lock;
}

Result<StoreFile> load_claude_accounts_for_change(const fs::path& data_dir) {
    SignInStoreFile& file = claude_store_file(data_dir);
    auto loaded = file.read();
    std::optional<std::string> fault;
    if (!loaded) {
        fault = loaded.error().display();
        claude_store_log()->warn("[ClaudeAccount] 账号文件读取失败，按空表处理: {}", *fault);
    } else if (loaded->kind == SignInStoreFile::Loaded::Kind::Text) {
        auto store = clients::claude::accounts::parse_claude_accounts_text(loaded->text);
        if (store) return std::move(*store);
        fault = store.error();
        claude_store_log()->warn("[ClaudeAccount] 账号文件解析失败，按空表处理: {}", *fault);
    }
    if (fault) {
        if (!file.set_aside(*fault))
            return AppError::message("账号文件 " + core::text::path_to_text(file.path()) +
                                     " 已损坏且无法移开，为免丢失其中的账号，重启应用前不会修改它");
    }
    return StoreFile{};
}

Result<void> save_claude_accounts_changed(const fs::path& data_dir, const StoreFile& store) {
    return claude_store_file(data_dir).save(clients::claude::accounts::claude_accounts_text(store));
}

Result<void> change_claude_accounts(const fs::path& data_dir, const std::function<Result<bool>(StoreFile&)>& change) {
    std::lock_guard lock(claude_account_store_lock());
    StoreFile store = TRY(load_claude_accounts_for_change(data_dir));
    if (!TRY(change(store))) return ok();
    return save_claude_accounts_changed(data_dir, store);
}

void update_claude_account_profile(const fs::path& data_dir, std::string_view key, const ClaudePlanInfo& plan) {
    if (!plan.subscription_type) return;
    auto changed = change_claude_accounts(data_dir, [&](StoreFile& store) -> Result<bool> {
        auto it = store.accounts.find(std::string(key));
        if (it == store.accounts.end()) return false;
        AccountData& account = it->second;
        if (account.plan == plan.subscription_type && account.rate_limit_tier == plan.rate_limit_tier) return false;
        account.plan = plan.subscription_type;
        account.rate_limit_tier = plan.rate_limit_tier;
        return true;
    });
    if (!changed) claude_store_log()->warn("[ClaudeAccount] 记录账号套餐失败: {}", changed.error().display());
}

} // namespace quvix::clients::claude::signin
