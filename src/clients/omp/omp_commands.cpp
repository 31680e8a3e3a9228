/*
 * Registers the page command `get_omp_current_state`, which the shared Pi state command answers by
 * way of `read_omp_current_state`.
 */
#include "clients/omp/omp_commands.h"

#include "clients/omp/omp_state.h"
#include "clients/shared/pi_state_command.h"

namespace quvix::clients::omp {

void register_omp_commands(app::CommandTable& table) {
    table.add(shared::pi_current_state_command("get_omp_current_state", read_omp_current_state));
}

} // namespace quvix::clients::omp
