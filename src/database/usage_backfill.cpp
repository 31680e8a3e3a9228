/*
 * Collects the logged requests that have tokens but no positive cost, optionally narrows them to
 * one model id, and recomputes each inside a single transaction. Reading is finished before
 * writing begins. One price lookup cache serves the whole run.
 */
#include "database/usage_backfill.h"

#include "database/database.h"
#include "database/log.h"
#include "database/request_cost.h"

namespace quvix::database {

namespace {

// The column order must match the indexes in read_request_log_row, so NULL fills slot 2 where a
// provider name is expected. The cast compares text costs by value, so "0.000000" counts as zero.
constexpr const char* kCostlessRowsSql =
    "SELECT request_id, provider_id, NULL AS provider_name, app_type, model, request_model, cost_multiplier, "
    "input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, input_cost_usd, output_cost_usd, "
    "cache_read_cost_usd, cache_creation_cost_usd, total_cost_usd, is_streaming, latency_ms, first_token_ms, "
    "duration_ms, status_code, error_message, created_at, data_source, pricing_model, input_token_semantics "
    "FROM proxy_request_logs WHERE CAST(total_cost_usd AS REAL) <= 0 AND (input_tokens > 0 OR output_tokens > 0 OR "
    "cache_read_tokens > 0 OR cache_creation_tokens > 0)";

bool backfill_name_matches(std::string_view name, const std::vector<std::string>& ids) {
    for (const auto& c : model_lookup_candidates(name))
        for (const auto& id : ids) {
            if (c == id) return true;
            // The dash check keeps a prefix from matching inside a longer version: if allowed,
            // "abc-1" matches "abc-1-x" but not "abc-10".
            if (prefix_lookup_allowed(c) && id.size() > c.size() && id.compare(0, c.size(), c) == 0 &&
                id[c.size()] == '-')
                return true;
        }
    return false;
}

} // namespace

bool row_matches_model_ids(const RequestLogEntry& e, const std::vector<std::string>& ids) {
    if (backfill_name_matches(e.model, ids)) return true;
    if (e.request_model && backfill_name_matches(*e.request_model, ids)) return true;
    return e.pricing_model && backfill_name_matches(*e.pricing_model, ids);
}

Result<std::uint64_t> run_cost_backfill(Connection& conn, const std::optional<std::string>& model_id) {
    std::vector<RequestLogEntry> rows;
    {
        auto stmt = conn.prepare(kCostlessRowsSql);
        if (!stmt) return std::unexpected(db_error(stmt.error()));
        while (true) {
            auto step = stmt->step();
            if (!step) return std::unexpected(db_error(step.error()));
            if (!*step) break;
            auto row = read_request_log_row(*stmt);
            if (!row) return std::unexpected(db_error(row.error()));
            rows.push_back(std::move(*row));
        }
    }
    if (model_id) {
        // The id is expanded by the same function as the row names, so both sides are compared in
        // the same forms.
        const auto ids = model_lookup_candidates(*model_id);
        std::erase_if(rows, [&](const RequestLogEntry& e) { return !row_matches_model_ids(e, ids); });
    }
    // With nothing to price, no transaction is opened.
    if (rows.empty()) return std::uint64_t{0};

    Transaction tx(conn);
    TRY_VOID(tx.begin("启动用量成本回填事务失败: "));
    PriceLookupCache cache;
    std::uint64_t count = 0;
    for (auto& row : rows) {
        auto done = recompute_request_cost(conn, row, cache);
        // Leaving here skips the commit, so one failing row discards the costs already written in
        // this run.
        if (!done) return std::unexpected(done.error());
        // A row can be processed without error and still get no cost; it is then not counted.
        if (*done) ++count;
    }
    TRY_VOID(tx.commit("提交用量成本回填事务失败: "));
    if (count > 0) log::info("quvix_lib::services::usage_stats", "已回填 {} 条缺失的用量成本", count);
    return count;
}

} // namespace quvix::database
