#pragma once
// What tests do to the lock held around a change of Copilot's providers.json.

#include <functional>

#include "core/result.h"

namespace quvix::clients::copilot::testing {

// Runs between the staging and the re-read before the commit (to play another program).
void set_before_commit_hook(std::function<void()> hook);
// Clears the poisoned mark.
void reset_copilot_providers_lock();
// Runs `work` while holding the lock; an exception from it poisons the lock and comes back
// as the error.
Result<void> run_under_copilot_providers_lock(const std::function<void()>& work);

} // namespace quvix::clients::copilot::testing
