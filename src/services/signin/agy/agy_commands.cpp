#include "services/signin/agy/agy_commands.h"

#include "core/log/logging.h"
#include "services/provider/usage/agy_probe.h"
#include "services/signin/agy/account_manager.h"
#include "services/signin/agy/account_quota.h"
#include "services/signin/agy/client_login.h"
#include "services/signin/agy/login_merge.h"

namespace quvix::services::signin::agy {

std::expected<quvix::SubscriptionQuota, std::string> query_agy_quota(const AgyAccountState* state,
                                                                     const std::string& account_id) {
    // Where the client's sign-in cannot be read, the client reports its own quota.
    if (!agy_client_login_readable() || !state || !state->manager) return provider::usage::query_agy_quota_via_cli();
    auto& manager = *state->manager;
    std::string id = account_id;
    if (id.empty()) {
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
        if (read_failed || !current) return provider::usage::query_agy_quota_via_cli();
        id = *current;
    }
    return agy_subscription_quota(refresh_agy_account_and_quota(manager, id));
}

bool agy_account_is_running() { return false; }

} // namespace quvix::services::signin::agy
