/*
 * Empties the error slot directly under its lock, since it has no take, and the others by taking
 * their values.
 */
#include "config/init_status_testing.h"

#include <mutex>

#include "config/init_status.h"

namespace quvix::config {

void reset_init_status_for_tests() {
    {
        auto& slot = detail::init_error_slot();
        std::unique_lock lock(slot.lock);
        slot.payload.reset();
    }
    (void)take_config_migration_succeeded();
    (void)take_skills_migration_result();
}

} // namespace quvix::config
