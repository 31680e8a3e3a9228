#include "platform/terminal.h"

#include <mutex>

namespace quvix::platform {

namespace {
std::mutex g_console_hook_mutex;
testing::ConsoleStartHook g_console_hook;

testing::ConsoleStartHook current_console_hook() {
    std::lock_guard lock(g_console_hook_mutex);
    return g_console_hook;
}
} // namespace

void testing::set_console_start_hook(ConsoleStartHook hook) {
    std::lock_guard lock(g_console_hook_mutex);
    g_console_hook = std::move(hook);
}

Result<void> start_in_new_console(const std::vector<std::string>& program_and_args, std::string_view label,
                                  const ConsoleEnv& extra_env) {
    if (auto hook = current_console_hook()) return hook(program_and_args, label, extra_env);
    return detail::os_start_in_new_console(program_and_args, label, extra_env);
}

} // namespace quvix::platform
