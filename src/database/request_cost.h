#pragma once
// Prices and costs of request-log rows: model prices per million tokens from model_pricing,
// the five cost amounts of one request, and the check whether the proxy already logged the
// same usage.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "database/sqlite.h"

namespace quvix::database {

// A non-negative or negative amount with 20 fixed decimal places; exact for token counts
// times prices as the pricing table writes them.
class CostDecimal {
public:
    static constexpr int kScale = 20;
    CostDecimal() = default;
    static std::optional<CostDecimal> parse(std::string_view text);
    static CostDecimal from_int(std::int64_t value);

    CostDecimal operator+(const CostDecimal& o) const { return raw(m_units + o.m_units); }
    // Times a count and divided by `divisor`, truncating below the last place.
    CostDecimal scaled(unsigned __int128 times, unsigned __int128 divisor) const;
    // Times a multiplier, read to six decimal places.
    CostDecimal times(const CostDecimal& multiplier) const;
    // The plain form: no exponent, no trailing zeros after the point, "0" for zero.
    std::string to_string() const;
    bool operator==(const CostDecimal&) const = default;

private:
    static CostDecimal raw(__int128 units) {
        CostDecimal d;
        d.m_units = units;
        return d;
    }
    __int128 m_units = 0;
};

struct ModelPrices {
    CostDecimal input, output, cache_read, cache_creation; // per million tokens
};

struct TokenCounts {
    std::uint32_t input = 0, output = 0, cache_read = 0, cache_creation = 0;
    std::uint32_t cache_creation_1h = 0; // the part of cache_creation written for one hour
};

struct RequestCost {
    CostDecimal input, output, cache_read, cache_creation, total;
};

// The prices of `model`: its own row (any letter case), else the shortest model id that
// begins with the name and a hyphen; none when nothing matches or a price is not a decimal.
std::optional<ModelPrices> lookup_model_prices(Connection& conn, std::string_view model);
// Clients whose logged input count already includes the cached tokens.
bool app_counts_cache_in_input(std::string_view app_type);
RequestCost compute_request_cost(const TokenCounts& counts, const ModelPrices& prices, const CostDecimal& multiplier,
                                 bool cache_in_input);

// One usage entry of an importer, for the duplicate checks.
struct UsageEntry {
    std::string_view app_type;
    std::string_view data_source;
    std::string_view model;
    std::int64_t created_at = 0; // Unix seconds
    std::uint32_t input = 0, output = 0, cache_read = 0, cache_creation = 0;
};

// True when a row of the proxy records the same usage (same app, counts, a model that may be
// the same, within 600 seconds).
Result<bool> proxy_row_duplicates_entry(Connection& conn, const UsageEntry& entry);
// True when the request id is already logged, or the proxy logged the same usage.
Result<bool> request_log_entry_recorded(Connection& conn, std::string_view request_id, const UsageEntry& entry);

// The same two checks with their statements prepared once, for an importer that writes many
// rows while it holds `conn`; keep it no longer than that hold.
class UsageDuplicateChecks {
public:
    explicit UsageDuplicateChecks(Connection& conn) : m_conn(conn) {}
    Result<bool> proxy_row_duplicates_entry(const UsageEntry& entry);
    Result<bool> request_log_entry_recorded(std::string_view request_id, const UsageEntry& entry);

private:
    Connection& m_conn;
    std::optional<Statement> m_proxy;
    std::optional<Statement> m_request_id;
};

} // namespace quvix::database
