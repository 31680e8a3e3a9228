#pragma once
// The model pricing service: keeps the price table `model_pricing` in step with the user's
// pricing file. Every write validates, merges into the file and writes the table in one
// deferred transaction, the file saved just before the commit; every operation first applies
// the file to the table again, so the user's prices and deletions win over built-in and
// imported rows.
//
// Lock order: `model_pricing_file_lock()` first, then the connection lock. No operation
// holds either across a cost backfill.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "database/database.h"
#include "database/model_pricing_record.h"
#include "database/request_cost.h"

namespace quvix::services::pricing {

// Applies the file: its entries upserted, its deleted ids deleted. Rows changed plus rows
// deleted. A change (not a deletion) is followed by a cost backfill whose failure is only logged.
Result<std::int64_t> sync_model_pricing_file(database::DatabaseHandle& db);

// Rows changed by the upserts themselves (not by the file sync that precedes them). An
// empty list touches nothing. With `full_backfill` every request without a cost is priced
// afterwards, else those of the upserted models.
Result<std::int64_t> upsert_model_prices(database::DatabaseHandle& db,
                                         const std::vector<database::ModelPricingInfo>& entries, bool full_backfill);
Result<std::int64_t> upsert_model_price(database::DatabaseHandle& db, const database::ModelPricingInfo& entry);
// Removes the row and records the id as deleted, whether a row existed or not.
Result<void> delete_model_price(database::DatabaseHandle& db, std::string_view model_id);

// The price table after the built-in seeding and the file sync, by display name.
Result<std::vector<database::ModelPricingInfo>> list_model_pricing(database::DatabaseHandle& db);

struct ModelsDevSyncConfigResult {
    database::ModelsDevSyncConfig config;
    std::string configPath;
};
Result<ModelsDevSyncConfigResult> load_models_dev_sync_config(database::DatabaseHandle& db);
Result<void> store_models_dev_sync_config(database::DatabaseHandle& db, database::ModelsDevSyncConfig config);
// `synced_at` replaces the stored time only when given; `error` always replaces the error.
Result<void> store_models_dev_sync_result(database::DatabaseHandle& db, std::optional<std::int64_t> synced_at,
                                          std::optional<std::string> error);

// The cost backfill of the stored requests without a cost that a price for `model_id` can
// concern; the requests of other models are left for their own price.
Result<void> backfill_request_log_costs_for_model(database::DatabaseHandle& db, std::string_view model_id);

// Per import run: the prices of each model name (byte for byte), none when the table has no
// price for it, so that every model is looked up once.
using UsagePriceCache = std::map<std::string, std::optional<database::ModelPrices>, std::less<>>;

struct UsageEntryTokens {
    std::string_view model;
    database::TokenCounts counts;
};
struct CostStrings {
    std::string input, output, cache_read, cache_creation, total;
};
// Five "0" when the model has no price; else the exact costs with a multiplier of 1.
CostStrings usage_entry_cost_strings(database::Connection& conn, const UsageEntryTokens& entry, UsagePriceCache& cache);

} // namespace quvix::services::pricing

namespace quvix::core::codec {
template <> struct Codec<quvix::services::pricing::ModelsDevSyncConfigResult> {
    static Json write(const quvix::services::pricing::ModelsDevSyncConfigResult& r);
};
} // namespace quvix::core::codec
