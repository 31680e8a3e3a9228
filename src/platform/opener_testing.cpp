#include "platform/opener_testing.h"

#include <mutex>

namespace quvix::platform::testing {

void set_opener_hook(OpenerHook hook) {
    auto& cell = detail::opener_hook();
    std::lock_guard lock(cell.mutex);
    cell.hook = std::move(hook);
}

} // namespace quvix::platform::testing
