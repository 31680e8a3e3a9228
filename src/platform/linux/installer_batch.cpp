/*
 * Refuses every batch script on Linux: nothing is run, and the failure names the Start step.
 */
#include "platform/installer_batch.h"

namespace quvix::platform {

std::expected<ProcessOutput, BatchFailure> detail::host_run_batch_script(std::string_view, std::string_view,
                                                                         const BatchOptions&) {
    return std::unexpected(BatchFailure{BatchStep::Start, "not supported on this platform"});
}

} // namespace quvix::platform
