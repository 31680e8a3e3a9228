#include "platform/environment_change.h"

namespace quvix::platform {

void broadcast_environment_change() {}

} // namespace quvix::platform
