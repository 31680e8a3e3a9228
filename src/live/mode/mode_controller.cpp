/*
 * Takes a client's configuration lock and, in check_mode_settled, completes that client's earlier
 * live operation before handing the held lock to the caller. The overloads without a registry use
 * the process-wide one.
 */
#include "live/mode/mode_controller.h"

#include <fmt/format.h>

namespace quvix::live::mode {

ClientConfigGuard lock_client_config_blocking(AppType app) {
    return lock_client_config_blocking(*shared_client_config_locks(), app_type_as_str(app));
}

Result<ClientConfigGuard> check_mode_settled(AppType app, const live::LiveCommitServices& services,
                                             const std::filesystem::path& engine_dir) {
    return check_mode_settled(*shared_client_config_locks(), app, services, engine_dir);
}

Result<ClientConfigGuard> check_mode_settled(ClientConfigLocks& locks, AppType app,
                                             const live::LiveCommitServices& services,
                                             const std::filesystem::path& engine_dir) {
    std::string key(app_type_as_str(app));
    ClientConfigGuard guard = lock_client_config_blocking(locks, key);
    // The lock is already held here, so no other holder can step in between the settling and the
    // caller's own write. On failure the guard is destroyed by the return, which frees the lock
    // again.
    auto settled = live::settle_target_under_lock(services, engine_dir, key);
    if (!settled) {
        std::string error = settled.error().display();
        return AppError::localized(
            "mode.unsettled",
            fmt::format("{} 上一次写配置文件的操作没做完，现在也补不完：{}。本次什么都没做，请排查后重试", key, error),
            fmt::format("The previous write to {}'s config files is unfinished and cannot be completed now: {}. "
                        "Nothing was done; fix the cause and retry",
                        key, error));
    }
    return guard;
}

} // namespace quvix::live::mode
