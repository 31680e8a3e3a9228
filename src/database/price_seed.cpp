/*
 * Fills the model_pricing table with the built-in prices and then updates rows that still carry
 * superseded built-in prices. Seeding runs both steps in one savepoint, inserts first, so
 * corrections also see the rows just added. Each step prepares one statement, reuses it for its
 * whole list and stops at the first failure.
 */
#include <fmt/format.h>

#include "database/database.h"
#include "database/log.h"
#include "database/schema.h"

namespace quvix::database {

// An id already present is left alone by OR IGNORE, so prices edited in the table survive repeated
// seeding.
Result<void> insert_default_model_pricing(Connection& conn) {
    auto stmt = conn.prepare("INSERT OR IGNORE INTO model_pricing (model_id, display_name, input_cost_per_million, "
                             "output_cost_per_million, cache_read_cost_per_million, cache_creation_cost_per_million) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!stmt) return db_error("准备模型定价语句失败: ", stmt.error());
    const auto prices = builtin_model_prices();
    for (const auto& p : prices) {
        // A statement that has run must be reset before SQLite accepts new bindings for the next
        // row.
        stmt->reset();
        auto r = stmt->bind_all(p.model_id, p.display_name, p.input, p.output, p.cache_read, p.cache_creation);
        if (r) r = stmt->run();
        if (!r) return db_error("插入模型定价失败: ", r.error());
    }
    log::info(log::kSchema, "已插入 {} 条默认模型定价数据", prices.size());
    return {};
}

namespace {

// The WHERE clause demands that all four stored prices equal the old values. A row where even one
// price was changed by hand therefore keeps its prices and its display name.
Result<void> apply_model_price_corrections(Connection& conn) {
    auto stmt = conn.prepare(
        "UPDATE model_pricing SET display_name = ?2, input_cost_per_million = ?3, output_cost_per_million = ?4, "
        "cache_read_cost_per_million = ?5, cache_creation_cost_per_million = ?6 "
        "WHERE model_id = ?1 AND input_cost_per_million = ?7 AND output_cost_per_million = ?8 "
        "AND cache_read_cost_per_million = ?9 AND cache_creation_cost_per_million = ?10");
    const auto corrections = model_price_corrections();
    // The statement every correction runs: when it cannot be made, the first correction is
    // the one that failed.
    if (!stmt) {
        if (corrections.empty()) return {};
        return AppError::database(
            fmt::format("修复模型 {} 定价失败: {}", corrections.front().model_id, stmt.error().message));
    }
    for (const auto& c : corrections) {
        stmt->reset();
        auto r = stmt->bind_all(c.model_id, c.display_name, c.input, c.output, c.cache_read, c.cache_creation,
                                c.old_input, c.old_output, c.old_cache_read, c.old_cache_creation);
        // Binding and running share one result, so a failed bind skips the run and both kinds of
        // failure name the model concerned.
        if (r) r = stmt->run();
        if (!r) return AppError::database(fmt::format("修复模型 {} 定价失败: {}", c.model_id, r.error().message));
    }
    return {};
}

} // namespace

Result<void> seed_model_pricing(Connection& conn) {
    return run_in_savepoint(conn, "seed_model_pricing", [&]() -> Result<void> {
        TRY_VOID(insert_default_model_pricing(conn));
        return apply_model_price_corrections(conn);
    });
}

} // namespace quvix::database
