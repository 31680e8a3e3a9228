#include "platform/current_process.h"

// libstdc++ for MinGW already defines NOMINMAX (as 1); a second, different definition warns.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace quvix::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

// The process heap gives large freed blocks back by itself.
void return_free_memory() {}

} // namespace quvix::platform
