#include "services/sync_mutex.h"

namespace quvix::services {

std::mutex& sync_mutex() {
    static std::mutex* mutex = new std::mutex; // may still be held by a worker at exit
    return *mutex;
}

std::mutex& sync_transfer_mutex() {
    static std::mutex* mutex = new std::mutex; // as above
    return *mutex;
}

} // namespace quvix::services
