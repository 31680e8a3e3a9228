/*
 * Each row struct is paired with an insert function for one table: request logs go to
 * proxy_request_logs, daily totals to usage_daily_rollups. A test changes only the fields it cares
 * about and passes the struct on, and the fields are bound by position. The result says only
 * whether the statement succeeded. Nothing links the two tables here, so totals match the logged
 * requests only if the test chooses them so.
 */
#pragma once
// Request-log rows for tests of the usage statistics: one struct with every column a test may
// set, written with one INSERT.

#include <cstdint>
#include <optional>
#include <string>

#include "database/sqlite.h"

namespace quvix::test {

struct LogRow {
    std::string id;
    std::string provider = "p1";
    std::string app = "claude";
    std::string model = "claude-sonnet-4-5";
    std::optional<std::string> request_model;
    std::optional<std::string> pricing_model;
    std::int64_t input = 0, output = 0, cache_read = 0, cache_creation = 0;
    std::int64_t semantics = 0;
    // Text, like `multiplier`, so a decimal amount reaches the statement as written and not
    // through a binary fraction.
    std::string cost = "0";
    std::int64_t status = 200;
    std::int64_t at = 0;
    std::string source = "proxy";
    std::int64_t latency = 0;
    std::optional<std::int64_t> first_token;
    std::optional<std::string> session;
    // Unset, it is stored as '1.0' by the COALESCE in the insert; the other optional fields have
    // no such fallback.
    std::optional<std::string> multiplier;
};

inline bool insert_log_row(database::Connection& conn, const LogRow& r) {
    // Arguments must stay in column order: `r.at` is the fourteenth and so fills created_at.
    // Swapping two fields of the same type would still compile.
    auto done = conn.execute(
        "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, request_model, pricing_model, "
        "input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, input_token_semantics, "
        "total_cost_usd, status_code, created_at, data_source, latency_ms, first_token_ms, session_id, "
        "cost_multiplier) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
        "COALESCE(?19, '1.0'))",
        r.id, r.provider, r.app, r.model, r.request_model, r.pricing_model, r.input, r.output, r.cache_read,
        r.cache_creation, r.semantics, r.cost, r.status, r.at, r.source, r.latency, r.first_token, r.session,
        r.multiplier);
    return done.has_value();
}

// One daily roll-up row.
struct RollupRow {
    std::string date;
    // The app comes before the provider here, the reverse of LogRow, which matters when the struct
    // is filled by position.
    std::string app = "claude";
    std::string provider = "p1";
    std::string model = "claude-sonnet-4-5";
    std::int64_t requests = 0, successes = 0, input = 0, output = 0, cache_read = 0, cache_creation = 0;
    std::string cost = "0";
    std::int64_t avg_latency = 0;
};

inline bool insert_rollup_row(database::Connection& conn, const RollupRow& r) {
    auto done = conn.execute(
        "INSERT INTO usage_daily_rollups (date, app_type, provider_id, model, request_count, success_count, "
        "input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, total_cost_usd, avg_latency_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
        r.date, r.app, r.provider, r.model, r.requests, r.successes, r.input, r.output, r.cache_read, r.cache_creation,
        r.cost, r.avg_latency);
    return done.has_value();
}

} // namespace quvix::test
