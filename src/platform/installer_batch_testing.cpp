#include "platform/installer_batch_testing.h"

namespace quvix::platform::testing {

ScopedBatchRunnerOverride::ScopedBatchRunnerOverride(const BatchRunner& runner)
    : m_saved(detail::batch_runner_override_slot().exchange(&runner)) {}
ScopedBatchRunnerOverride::~ScopedBatchRunnerOverride() { detail::batch_runner_override_slot().store(m_saved); }

} // namespace quvix::platform::testing
