#include "services/restart.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/signals.h"

namespace quvix::services {

namespace {
std::atomic<bool> g_requested{false};
std::atomic<int> g_exit_code{0};
} // namespace

detail::RestartRequestHook& detail::restart_request_hook() {
    static RestartRequestHook hook;
    return hook;
}

void request_restart() {
    {
        auto& hook = detail::restart_request_hook();
        std::lock_guard lock(hook.mutex);
        if (hook.hook) {
            hook.hook();
            return;
        }
    }
    g_requested.store(true);
    platform::request_termination();
}

bool restart_requested() { return g_requested.load(); }

void request_exit(int code) {
    g_exit_code.store(code);
    {
        auto& hook = detail::restart_request_hook();
        std::lock_guard lock(hook.mutex);
        if (hook.hook) {
            hook.hook();
            return;
        }
    }
    platform::request_termination();
}

int requested_exit_code() { return g_exit_code.load(); }

void restart_after_delay() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    request_restart();
}

} // namespace quvix::services
