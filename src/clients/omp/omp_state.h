#pragma once
// Which providers Oh My Pi's models file enables and which one its default model role uses.

#include "core/result.h"
#include "records/pi_state.h"

namespace quvix::clients::omp {

// Holds Oh My Pi's configuration lock while it reads. A `config.yml` that cannot be read is
// logged and gives no default; a models file that cannot be read fails.
Result<PiCurrentState> read_omp_current_state();

} // namespace quvix::clients::omp
