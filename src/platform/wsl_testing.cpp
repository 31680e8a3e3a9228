#include "platform/wsl_testing.h"

#include <mutex>

#include "platform/wsl.h"

namespace quvix::platform::testing {

void set_wsl_program(std::optional<std::filesystem::path> program) {
    auto& cell = detail::wsl_program_cell();
    std::lock_guard lock(cell.mutex);
    cell.program = std::move(program);
}

} // namespace quvix::platform::testing
