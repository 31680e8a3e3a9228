/*
 * Runs one cached EXISTS query, which needs no more than a single matching row, and converts
 * SQLite errors to the database error type.
 */
#include "database/usage_data_sources.h"

namespace quvix::database {

Result<bool> request_log_rows_in_window(Connection& conn, std::int64_t from, std::int64_t to) {
    // For from=100 and to=200, a row at 100 is outside and one at 200 inside, so adjoining windows
    // never share a row.
    auto stmt = conn.prepare_cached("SELECT EXISTS(SELECT 1 FROM proxy_request_logs\n"
                                    "                  WHERE created_at > ?1 AND created_at <= ?2)");
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    if (auto b = stmt->bind_all(from, to); !b) return std::unexpected(db_error(b.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error(row.error()));
    return *row && stmt->integer_or_zero(0) != 0;
}

} // namespace quvix::database
