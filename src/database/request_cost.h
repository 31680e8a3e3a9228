#pragma once
// Prices and costs of request-log rows: model prices per million tokens from model_pricing,
// the five cost amounts of one request, and the check whether the proxy already logged the
// same usage.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "database/sqlite.h"
#include "database/usage_records.h"

namespace quvix::database {

// A non-negative or negative amount with 20 fixed decimal places; exact for token counts
// times prices as the pricing table writes them.
class CostDecimal {
  public:
    static constexpr int kScale = 20;
    CostDecimal() = default;
    static std::optional<CostDecimal> parse(std::string_view text);
    // Only the plain written form: an optional sign, digits, and optionally a point followed by
    // digits; no white space around it, no lone point. The stored costs, multipliers and
    // prices of the request log are read this way.
    static std::optional<CostDecimal> parse_plain(std::string_view text);
    static CostDecimal from_int(std::int64_t value);

    CostDecimal operator+(const CostDecimal& o) const { return raw(m_units + o.m_units); }
    // Times a count and divided by `divisor`, truncating below the last place.
    CostDecimal scaled(unsigned __int128 times, unsigned __int128 divisor) const;
    // Times a multiplier, read to six decimal places.
    CostDecimal times(const CostDecimal& multiplier) const;
    // The plain form: no exponent, no trailing zeros after the point, "0" for zero.
    std::string to_string() const;
    // Exactly six digits after the point, further digits cut off (0.0000159 -> "0.000015").
    std::string to_cost_text() const;
    bool is_positive() const { return m_units > 0; }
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

// Empty, "null", "none" or "unknown" (trimmed, any ASCII case): a name that prices nothing.
bool is_placeholder_model_name(std::string_view name);
// The ids a reported model name may be priced under, best first: the name without provider
// paths and prefixes, ":" tags, "@" and the "[1m]" mark, then without version, date and
// effort suffixes, and Claude's dotted versions with hyphens.
std::vector<std::string> model_lookup_candidates(std::string_view model);
// Whether a candidate may match a longer id by prefix (families with enough name parts).
bool prefix_lookup_allowed(std::string_view candidate);

// The four price texts (input, output, cache read, cache creation) of the best matching
// model_pricing row: an exact id (any ASCII case) for the first candidate that has one, else
// the shortest id starting with an allowed candidate and a hyphen.
struct PriceTexts {
    std::string input, output, cache_read, cache_creation;
};
Result<std::optional<PriceTexts>> find_model_pricing_row(Connection& conn, std::string_view model);
// The prices of `model`, or none (no row, a database error or a price that is no decimal).
std::optional<ModelPrices> lookup_model_prices(Connection& conn, std::string_view model);
// Prices found in one batch (a page, a detail, a backfill), by the name as it was asked for.
using PriceLookupCache = std::unordered_map<std::string, ModelPrices>;
Result<std::optional<ModelPrices>> lookup_price_cached(Connection& conn, PriceLookupCache& cache,
                                                       std::string_view name);
// Whether recompute_request_cost may give the row a cost (and write it): it has tokens but no
// positive cost stored.
bool request_cost_missing(const RequestLogEntry& entry);
// Gives a stored row that has tokens but no cost its cost and writes it back; true when it
// did. The entry's five cost texts are replaced only then.
Result<bool> recompute_request_cost(Connection& conn, RequestLogEntry& entry, PriceLookupCache& cache);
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

// True when a successful proxy row is the twin of the entry: same app ("claude" also
// "claude-desktop"), same token counts (a cache-creation count the client leaves out
// excepted), a model that matches, within 600 seconds.
Result<bool> duplicate_proxy_log_exists(Connection& conn, const UsageEntry& entry);
// The importers' older name for duplicate_proxy_log_exists.
Result<bool> proxy_row_duplicates_entry(Connection& conn, const UsageEntry& entry);
// True when the proxy logged any Grok Build request within 600 seconds of the moment.
Result<bool> grok_takeover_active_near(Connection& conn, std::int64_t created_at);
// True when the request id is already logged, or the proxy logged the same usage.
Result<bool> request_log_entry_recorded(Connection& conn, std::string_view request_id, const UsageEntry& entry);

// The same two checks with their statements prepared once, for an importer that writes many
// rows while it holds `conn`; keep it no longer than that hold.
// Lives within one hold of the connection: it remembers per client whether the proxy logged
// any row for it at all, and when it did not, no entry can repeat one (the importers add
// session rows only, never proxy rows).
class UsageDuplicateChecks {
  public:
    explicit UsageDuplicateChecks(Connection& conn) : m_conn(conn) {}
    Result<bool> proxy_row_duplicates_entry(const UsageEntry& entry);
    Result<bool> request_log_entry_recorded(std::string_view request_id, const UsageEntry& entry);
    // Whether the proxy logged any row for the client (a row `proxy_row_duplicates_entry`
    // could match), asked once per client.
    Result<bool> proxy_rows_exist(std::string_view app_type);

  private:
    Connection& m_conn;
    std::optional<Statement> m_proxy;
    std::optional<Statement> m_request_id;
    std::vector<std::pair<std::string, bool>> m_proxy_rows; // app type, any proxy row
};

} // namespace quvix::database
