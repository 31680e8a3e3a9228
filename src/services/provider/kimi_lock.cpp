/*
 * Runs Kimi configuration rewrites one at a time under a process-wide mutex that remembers a
 * failure by exception. The rewrite functions at the end pass through one helper that takes the
 * lock and returns the "not supported" error, so a poisoned lock is reported in preference to that
 * error.
 */
#include "services/provider/kimi_lock.h"

#include <mutex>

namespace quvix::services::provider {

namespace {

struct KimiConfigLockState {
    std::mutex mutex;
    bool poisoned = false; // guarded by `mutex`
};

KimiConfigLockState& kimi_lock_state() {
    // A function-local static is built once, on first use, even when threads race to it, so all
    // callers share one mutex and one flag.
    static KimiConfigLockState state;
    return state;
}

AppError kimi_not_supported_error() {
    return AppError::message("Kimi Code live configuration writes are not supported yet");
}

Result<void> kimi_unsupported_under_lock() {
    return with_kimi_config_lock([]() -> Result<void> { return kimi_not_supported_error(); });
}

} // namespace

Result<void> with_kimi_config_lock(const std::function<Result<void>()>& work) {
    auto& lock_state = kimi_lock_state();
    // The mutex is not recursive: `work` must not call back into this function on the same thread.
    std::lock_guard lock(lock_state.mutex);
    if (lock_state.poisoned) return AppError::message("poisoned lock: another task failed inside");
    try {
        // An error returned as a Result leaves the lock usable; only an exception sets the flag,
        // which is written while the mutex is still held.
        return work();
    } catch (...) {
        lock_state.poisoned = true;
        throw;
    }
}

void reset_kimi_config_lock_for_tests() {
    auto& lock_state = kimi_lock_state();
    std::lock_guard lock(lock_state.mutex);
    lock_state.poisoned = false;
}

Result<void> add_kimi_provider_locked(const std::string&, const Json&, const store::AppState&, const Provider&) {
    return kimi_unsupported_under_lock();
}
Result<void> remove_kimi_provider_from_live_locked(const std::string&, const store::AppState&) {
    return kimi_unsupported_under_lock();
}
Result<void> kimi_live_provider_locked(const std::string&, const std::optional<Json>&) {
    return kimi_unsupported_under_lock();
}
Result<void> remove_kimi_provider_locked(const std::string&, const store::AppState&) {
    return kimi_unsupported_under_lock();
}
Result<void> save_kimi_provider_locked(const std::string&, const Json&, bool, const store::AppState&, const Provider&) {
    return kimi_unsupported_under_lock();
}
Result<void> switch_kimi_provider_locked(const std::string&, const Json&, const Provider&, const store::AppState&) {
    return kimi_unsupported_under_lock();
}

} // namespace quvix::services::provider
