/*
 * Reports success straight away; no message is sent from here.
 */
#include "platform/environment_change.h"

namespace quvix::platform {

bool broadcast_environment_change() { return true; }

} // namespace quvix::platform
