#pragma once
// A question the usage statistics ask of the request log: whether any row arrived within a
// period.

#include <cstdint>

#include "core/result.h"
#include "database/database.h"

namespace quvix::database {

// True when a row's created_at lies after `from` and not after `to` (Unix seconds).
Result<bool> request_log_rows_in_window(Connection& conn, std::int64_t from, std::int64_t to);

} // namespace quvix::database
