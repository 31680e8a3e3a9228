#pragma once
// Gives every stored request that has tokens but no cost its cost, with the current price
// table, in one transaction: after price changes, at start-up and before old rows are rolled
// up into daily totals.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "database/sqlite.h"
#include "database/usage_records.h"

namespace quvix::database {

// For a caller that holds the connection. With `model_id`, only rows whose names a price for
// that id can concern. Returns the number of rows given a cost; on any failure nothing of the
// run stays written.
Result<std::uint64_t> run_cost_backfill(Connection& conn, const std::optional<std::string>& model_id);
// Whether one of the row's names (model, request model, pricing model) is priced by one of
// `ids`: a candidate equal to an id, or an allowed candidate that the id extends by "-...".
bool row_matches_model_ids(const RequestLogEntry& entry, const std::vector<std::string>& ids);

} // namespace quvix::database
