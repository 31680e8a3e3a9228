#pragma once
// What tests do inside a bulk import into the request log.

#include <functional>

#include "database/database.h"
#include "database/request_log_bulk.h"

namespace quvix::database::testing {

using BulkImportPoint = detail::BulkImportPoint;
// Called at each point: on the importing thread, or on the thread that builds the indexes
// behind a sync run; an empty function removes it.
void set_bulk_import_hook(std::function<void(BulkImportPoint)> hook);
// Waits for the index builds that sync runs left behind them and for `db`'s copies back.
void wait_for_bulk_copy_back(DatabaseHandle& db);

} // namespace quvix::database::testing
