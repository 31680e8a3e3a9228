#include "services/restart.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/signals.h"

namespace quvix::services {

namespace {
std::atomic<bool> g_requested{false};
std::mutex g_hook_mutex;
std::function<void()> g_hook;
} // namespace

void request_restart() {
    {
        std::lock_guard lock(g_hook_mutex);
        if (g_hook) {
            g_hook();
            return;
        }
    }
    g_requested.store(true);
    platform::request_termination();
}

bool restart_requested() { return g_requested.load(); }

void restart_after_delay() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    request_restart();
}

namespace testing {
void set_restart_request_hook(std::function<void()> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}
} // namespace testing

} // namespace quvix::services
