#pragma once
// Two questions the usage statistics ask of the request log: how many rows (and what cost)
// each data source contributed, and whether any row arrived within a period.

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "database/database.h"

namespace quvix::database {

struct DataSourceTotals {
    std::string data_source; // rows without one count as "proxy"
    std::int64_t count = 0;
    double cost = 0;
    bool operator==(const DataSourceTotals&) const = default;
};

// Per data source, session rows that duplicate a proxy row left out, most rows first.
Result<std::vector<DataSourceTotals>> query_usage_data_source_totals(DatabaseHandle& db);
// True when a row's created_at lies after `from` and not after `to` (Unix seconds).
Result<bool> request_log_rows_in_window(Connection& conn, std::int64_t from, std::int64_t to);

} // namespace quvix::database
