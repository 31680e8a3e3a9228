#include "platform/net.h"

#ifdef _WIN32
#include <winsock2.h>

namespace quvix::platform {

void apply_local_listener_options(std::intptr_t socket) {
    BOOL yes = TRUE;
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                 sizeof yes);
}

} // namespace quvix::platform
#endif
