#include "platform/current_process.h"

#include <unistd.h>

namespace quvix::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

} // namespace quvix::platform
