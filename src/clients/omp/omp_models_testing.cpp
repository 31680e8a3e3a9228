#include "clients/omp/omp_models_testing.h"

#include "clients/omp/omp_models.h"

namespace quvix::clients::omp {

void reset_omp_models_lock_for_tests() {
    auto& lock = detail::omp_models_lock();
    std::lock_guard guard(lock.mutex);
    lock.poisoned = false;
}

} // namespace quvix::clients::omp
