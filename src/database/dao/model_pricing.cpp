/*
 * Keeps the model price table: one row per model id, with the display name and the four prices
 * handled as text. The two writers use the caller's connection, so they can join its transaction,
 * and report how many rows changed. The two readers take the handle's lock themselves and hold it
 * until they return.
 */
#include "database/dao/model_pricing.h"

namespace quvix::database::dao {

// Returns 1 for a new row or a real change and 0 when the stored row already equals the entry,
// because the WHERE clause turns an identical update into no update. A field added to the SET list
// also needs a line in that clause, or a change to it alone would be ignored.
Result<std::int64_t> upsert_model_pricing_row(Connection& conn, const ModelPricingInfo& entry) {
    auto changed = conn.execute(
        "INSERT INTO model_pricing (model_id, display_name, input_cost_per_million, output_cost_per_million, "
        "cache_read_cost_per_million, cache_creation_cost_per_million) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT(model_id) DO UPDATE SET display_name = excluded.display_name, "
        "input_cost_per_million = excluded.input_cost_per_million, "
        "output_cost_per_million = excluded.output_cost_per_million, "
        "cache_read_cost_per_million = excluded.cache_read_cost_per_million, "
        "cache_creation_cost_per_million = excluded.cache_creation_cost_per_million "
        "WHERE model_pricing.display_name <> excluded.display_name "
        "OR model_pricing.input_cost_per_million <> excluded.input_cost_per_million "
        "OR model_pricing.output_cost_per_million <> excluded.output_cost_per_million "
        "OR model_pricing.cache_read_cost_per_million <> excluded.cache_read_cost_per_million "
        "OR model_pricing.cache_creation_cost_per_million <> excluded.cache_creation_cost_per_million",
        entry.modelId, entry.displayName, entry.inputCostPerMillion, entry.outputCostPerMillion,
        entry.cacheReadCostPerMillion, entry.cacheCreationCostPerMillion);
    if (!changed) return db_error("更新模型定价失败: ", changed.error());
    return *changed;
}

// A model id without a row gives 0, not an error.
Result<std::int64_t> delete_model_pricing_row(Connection& conn, std::string_view model_id) {
    auto deleted = conn.execute("DELETE FROM model_pricing WHERE model_id = ?1", model_id);
    if (!deleted) return db_error(deleted.error());
    return *deleted;
}

// Only a failed lock is reported as an error. If the look-up itself can't be prepared or stepped,
// the answer is false, the same as for a missing table.
Result<bool> model_pricing_table_exists(DatabaseHandle& db) {
    auto conn = TRY(db.lock());
    auto exists = conn->prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='model_pricing'");
    if (!exists) return false;
    auto row = exists->step();
    return row && *row && exists->integer_or_zero(0) > 0;
}

// The order is by display name only, so models sharing a name come in no fixed order among
// themselves. One unreadable row fails the whole list; no partial list is returned.
Result<std::vector<ModelPricingInfo>> list_model_pricing_rows(DatabaseHandle& db) {
    auto conn = TRY(db.lock());
    auto stmt = conn->prepare(
        "SELECT model_id, display_name, input_cost_per_million, output_cost_per_million, "
        "cache_read_cost_per_million, cache_creation_cost_per_million FROM model_pricing ORDER BY display_name");
    if (!stmt) return db_error(stmt.error());
    std::vector<ModelPricingInfo> rows;
    for (;;) {
        auto row = stmt->step();
        if (!row) return db_error(row.error());
        if (!*row) break;
        ModelPricingInfo info;
        // Points at the members in the order of the SELECT, so index i is both the column and its
        // target: 0 the model id, 5 the cache creation price. Changing one order means changing
        // the other.
        std::string* fields[] = {&info.modelId,
                                 &info.displayName,
                                 &info.inputCostPerMillion,
                                 &info.outputCostPerMillion,
                                 &info.cacheReadCostPerMillion,
                                 &info.cacheCreationCostPerMillion};
        for (int i = 0; i < 6; ++i) {
            auto value = stmt->text(i);
            if (!value) return db_error(value.error());
            *fields[i] = std::move(*value);
        }
        rows.push_back(std::move(info));
    }
    return rows;
}

} // namespace quvix::database::dao
