#include "platform/net.h"

#include <sys/socket.h>

namespace quvix::platform {

void apply_local_listener_options(std::intptr_t socket) {
    int yes = 1;
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

} // namespace quvix::platform
