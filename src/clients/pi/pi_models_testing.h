#pragma once
// What tests do to the Pi models file's lock.

#include <functional>
#include <string_view>

namespace quvix::clients::pi::testing {

// Runs at the named step of every models-file operation ("locked": the lock was just taken).
void set_pi_models_step_hook(std::function<void(std::string_view)> hook);
// Forgets an abnormal end recorded by an earlier test of the same process.
void clear_pi_models_lock_poison();

} // namespace quvix::clients::pi::testing
