#include "clients/agy/signin/agy_commands.h"

#include <mutex>

#include <spdlog/spdlog.h>

#include "clients/agy/agy_quota.h"
#include "clients/agy/signin/account_manager.h"
#include "clients/agy/signin/account_quota.h"
#include "clients/agy/signin/client_login.h"
#include "clients/agy/signin/login_merge.h"
#include "clients/predicates.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"

namespace quvix::clients::agy::signin {

std::expected<quvix::SubscriptionQuota, std::string> query_agy_quota(const AgyAccountState* state,
                                                                     const std::optional<std::string>& account_id) {
    // Where the client's sign-in cannot be read, the client reports its own quota.
    if (!agy_client_login_readable() || !state || !state->manager) return clients::agy::query_agy_quota_via_cli();
    auto& manager = *state->manager;
    std::string id = account_id.value_or(std::string());
    if (!account_id) {
        // No account named: the one the client is signed in with, once it is in the store.
        std::optional<std::string> current;
        bool read_failed = false;
        (void)manager.with_store_locked([&](StoreFile& store, const auto& save) -> Result<void> {
            auto login = read_agy_cli_login(store);
            if (!login) {
                core::log::log_target("quvix_lib::services::agy_account")
                    ->warn("[AgyAccount] 读取 agy 当前登录失败: {}", login.error().display());
                read_failed = true;
                return {};
            }
            auto merged = merge_current_agy_login(store, *login, false);
            if (merged.changed) (void)save(); // a failed save is logged by the store
            current = merged.account_id;
            return {};
        });
        if (read_failed || !current) return clients::agy::query_agy_quota_via_cli();
        id = *current;
    }
    return agy_subscription_quota(refresh_agy_account_and_quota(manager, id));
}

bool agy_account_is_running() { return false; }

namespace {

struct InstalledAgyState {
    std::mutex mutex;
    std::weak_ptr<AgyAccountState> state;
};

InstalledAgyState& installed_agy_state() {
    static InstalledAgyState installed;
    return installed;
}

} // namespace

void install_agy_sign_in_quota(const std::shared_ptr<AgyAccountState>& state) {
    auto& installed = installed_agy_state();
    std::lock_guard lock(installed.mutex);
    installed.state = state;
}

std::expected<quvix::SubscriptionQuota, std::string> agy_sign_in_quota() {
    std::shared_ptr<AgyAccountState> held;
    {
        auto& installed = installed_agy_state();
        std::lock_guard lock(installed.mutex);
        held = installed.state.lock();
    }
    return query_agy_quota(held.get(), std::nullopt);
}

Result<void> apply_agy_card_binding(const AgyAccountState* state, const quvix::Provider& provider) {
    if (!::quvix::clients::is_official_provider(provider) || !provider.meta) return {};
    const auto bound = ::quvix::clients::resolve_bound_account_id(*provider.meta, kAgyAuthProvider);
    if (!bound || core::text::is_blank(*bound)) return {};
    if (!agy_client_login_readable()) {
        core::log::log_target("quvix_lib::commands::misc")->info("[AgyAccount] 这个平台不能切号，忽略卡片绑定的账号");
        return {};
    }
    if (!state || !state->manager) return AppError::message("Antigravity sign-in is not available");
    return switch_agy_account(*state->manager, *bound);
}

} // namespace quvix::clients::agy::signin
