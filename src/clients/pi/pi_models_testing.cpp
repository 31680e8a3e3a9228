/*
 * Gives tests write access to the step hook and the poison flag through references returned by
 * `detail` accessors.
 */
#include "clients/pi/pi_models_testing.h"

#include "clients/pi/pi_models.h"

namespace quvix::clients::pi::testing {

void set_pi_models_step_hook(std::function<void(std::string_view)> hook) {
    detail::pi_models_step_hook() = std::move(hook);
}
void clear_pi_models_lock_poison() { detail::pi_models_lock_poisoned() = false; }

} // namespace quvix::clients::pi::testing
