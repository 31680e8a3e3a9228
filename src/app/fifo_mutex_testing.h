#pragma once
// What tests read of a FifoMutex.

#include <cstdint>

#include "app/fifo_mutex.h"

namespace quvix::app {

struct FifoMutexTestAccess {
    // Holders still waiting behind the current one.
    static std::uint64_t waiting(const FifoMutex& mutex);
};

} // namespace quvix::app
