#include "database/usage_data_sources.h"

#include "database/usage_sql.h"

namespace quvix::database {

Result<std::vector<DataSourceTotals>> query_usage_data_source_totals(DatabaseHandle& db) {
    auto lock = db.lock();
    if (!lock) return std::unexpected(AppError::database("Mutex lock failed: " + lock.error().display()));
    const std::string sql = "SELECT COALESCE(l.data_source, 'proxy') as ds, COUNT(*) as cnt,\n"
                            "                COALESCE(SUM(CAST(l.total_cost_usd AS REAL)), 0) as cost\n"
                            "         FROM proxy_request_logs l\n"
                            "         WHERE " +
                            build_dedup_key_sql("l") +
                            "\n"
                            "         GROUP BY ds\n"
                            "         ORDER BY cnt DESC";
    auto stmt = lock->conn().prepare(sql);
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    std::vector<DataSourceTotals> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(db_error(row.error()));
        if (!*row) break;
        // Strict reads: a column of another type is an error, not a converted value.
        auto source = stmt->text(0);
        if (!source) return std::unexpected(db_error(source.error()));
        auto count = stmt->integer(1);
        if (!count) return std::unexpected(db_error(count.error()));
        double cost = 0;
        if (stmt->column_type(2) == 1) {
            // SUM over no cost at all leaves the integer 0 of COALESCE.
            auto whole = stmt->integer(2);
            if (!whole) return std::unexpected(db_error(whole.error()));
            cost = static_cast<double>(*whole);
        } else {
            auto real = stmt->real(2);
            if (!real) return std::unexpected(db_error(real.error()));
            cost = *real;
        }
        out.push_back({std::move(*source), *count, cost});
    }
    return out;
}

Result<bool> request_log_rows_in_window(Connection& conn, std::int64_t from, std::int64_t to) {
    auto stmt = conn.prepare("SELECT EXISTS(SELECT 1 FROM proxy_request_logs\n"
                             "                  WHERE created_at > ?1 AND created_at <= ?2)");
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    if (auto b = stmt->bind_all(from, to); !b) return std::unexpected(db_error(b.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error(row.error()));
    return *row && stmt->integer_or_zero(0) != 0;
}

} // namespace quvix::database
