/*
 * Lets tests hook into a bulk import's steps and wait out the work it leaves behind.
 */
#include "database/request_log_bulk_testing.h"

#include <mutex>

namespace quvix::database::testing {

void set_bulk_import_hook(std::function<void(BulkImportPoint)> hook) { detail::bulk_point_hook() = std::move(hook); }

void wait_for_bulk_copy_back(DatabaseHandle& db) {
    {
        // Not tied to `db`: builds running for other handles are waited for too.
        detail::BulkBuildsBehind& builds = detail::bulk_builds_behind();
        std::unique_lock guard(builds.mutex);
        builds.ended.wait(guard, [&] { return builds.running == 0; });
    }
    // The builds' mutex is released by now, so this wait doesn't hold it.
    db.wait_for_log_copies();
}

} // namespace quvix::database::testing
