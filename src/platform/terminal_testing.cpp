/*
 * Swaps the hook under the cell's mutex, which start_in_new_console takes to copy it.
 */
#include "platform/terminal_testing.h"

#include <mutex>

namespace quvix::platform::testing {

void set_console_start_hook(ConsoleStartHook hook) {
    auto& cell = detail::console_start_hook();
    std::lock_guard lock(cell.mutex);
    cell.hook = std::move(hook);
}

} // namespace quvix::platform::testing
