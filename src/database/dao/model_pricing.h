#pragma once
// The rows of model_pricing as the pricing service keeps them in step with the user's pricing
// file: written one model at a time inside the caller's transaction, listed by display name.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "database/database.h"
#include "database/model_pricing_record.h"

namespace quvix::database::dao {

// Inserts the model or sets its prices; the number of rows changed (0 when the row held these
// texts already, so a sync that changes nothing backfills nothing).
Result<std::int64_t> upsert_model_pricing_row(Connection& conn, const ModelPricingInfo& entry);
// The number of rows removed (0 or 1).
Result<std::int64_t> delete_model_pricing_row(Connection& conn, std::string_view model_id);
// Whether the database has the table at all: one from before its migration has not.
Result<bool> model_pricing_table_exists(DatabaseHandle& db);
// Every row, ordered by display name.
Result<std::vector<ModelPricingInfo>> list_model_pricing_rows(DatabaseHandle& db);

} // namespace quvix::database::dao
