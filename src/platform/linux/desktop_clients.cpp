/*
 * Answers false for Linux without looking at the system.
 */
#include "platform/desktop_clients.h"

namespace quvix::platform {

bool claude_desktop_supported() { return false; }

} // namespace quvix::platform
