#pragma once
// What tests put in place of the installer's batch runner.

#include "platform/installer_batch.h"

namespace quvix::platform::testing {

// Makes `run_batch_script` run through `runner` until the guard ends.
class ScopedBatchRunnerOverride {
  public:
    explicit ScopedBatchRunnerOverride(const BatchRunner& runner);
    ~ScopedBatchRunnerOverride();
    ScopedBatchRunnerOverride(const ScopedBatchRunnerOverride&) = delete;
    ScopedBatchRunnerOverride& operator=(const ScopedBatchRunnerOverride&) = delete;

  private:
    const BatchRunner* m_saved;
};

} // namespace quvix::platform::testing
