#include "services/launch/provider_terminal_testing.h"

#include <mutex>

#include "services/launch/provider_terminal.h"

namespace quvix::services::launch::testing {

void set_launch_parent_dir(std::optional<std::filesystem::path> dir) {
    auto& parent = detail::launch_parent_override();
    std::lock_guard lock(parent.mutex);
    parent.dir = std::move(dir);
}

} // namespace quvix::services::launch::testing
