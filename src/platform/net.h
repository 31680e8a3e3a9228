#pragma once
// Options of listening sockets on the loopback interface.

#include <cstdint>

namespace quvix::platform {

// Socket options for a local listener, applied before bind. POSIX: SO_REUSEADDR only, so a
// restart can bind while old connections linger in TIME_WAIT, but never SO_REUSEPORT,
// which would let two processes share (and steal calls from) one port. Windows:
// SO_EXCLUSIVEADDRUSE, so no other socket can bind the same port.
void apply_local_listener_options(std::intptr_t socket);

} // namespace quvix::platform
