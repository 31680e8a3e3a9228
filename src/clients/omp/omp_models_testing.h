#pragma once
// What tests do to the Oh My Pi models file's lock between cases.

namespace quvix::clients::omp {

// Mends the lock a failed holder broke.
void reset_omp_models_lock_for_tests();

} // namespace quvix::clients::omp
