#include "database/request_cost.h"

#include <algorithm>

#include "core/text/ascii.h"
#include "database/database.h"

namespace quvix::database {

namespace {

constexpr __int128 cost_pow10(int n) {
    __int128 v = 1;
    for (int i = 0; i < n; ++i) v *= 10;
    return v;
}
constexpr __int128 kCostOne = cost_pow10(CostDecimal::kScale);
// Amounts beyond this are not prices; refusing them keeps every product in range.
constexpr __int128 kCostLimit = cost_pow10(CostDecimal::kScale + 12);

std::string cost_trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

std::string cost_like_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::optional<ModelPrices> cost_prices_from_row(Statement& stmt) {
    ModelPrices p;
    CostDecimal* slots[] = {&p.input, &p.output, &p.cache_read, &p.cache_creation};
    for (int i = 0; i < 4; ++i) {
        auto d = CostDecimal::parse(stmt.text_or_empty(i));
        if (!d) return std::nullopt;
        *slots[i] = *d;
    }
    return p;
}

std::optional<ModelPrices> cost_query_prices(Connection& conn, std::string_view sql, std::string_view arg) {
    auto stmt = conn.prepare(sql);
    if (!stmt || !stmt->bind(1, arg)) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    return cost_prices_from_row(*stmt);
}

} // namespace

std::optional<CostDecimal> CostDecimal::parse(std::string_view text) {
    std::string t = cost_trim(text);
    std::string_view s = t;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    __int128 whole = 0, frac = 0;
    int frac_digits = 0;
    bool seen_digit = false, seen_point = false;
    for (char c : s) {
        if (c == '.') {
            if (seen_point) return std::nullopt;
            seen_point = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        seen_digit = true;
        if (!seen_point) {
            whole = whole * 10 + (c - '0');
            if (whole * kCostOne > kCostLimit) return std::nullopt;
        } else if (frac_digits < kScale) {
            frac = frac * 10 + (c - '0');
            ++frac_digits;
        }
    }
    if (!seen_digit) return std::nullopt;
    __int128 units = whole * kCostOne + frac * cost_pow10(kScale - frac_digits);
    return raw(negative ? -units : units);
}

CostDecimal CostDecimal::from_int(std::int64_t value) { return raw(static_cast<__int128>(value) * kCostOne); }

CostDecimal CostDecimal::scaled(unsigned __int128 times, unsigned __int128 divisor) const {
    const bool negative = m_units < 0;
    const unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-m_units) : m_units;
    // Split to keep the product in range: (q * d + r) * times / d = q * times + r * times / d.
    const unsigned __int128 q = magnitude / divisor, r = magnitude % divisor;
    const unsigned __int128 result = q * times + (r * times) / divisor;
    const auto units = static_cast<__int128>(result);
    return raw(negative ? -units : units);
}

CostDecimal CostDecimal::times(const CostDecimal& m) const {
    // Whole part and six decimal places of the multiplier: each product stays in range.
    const bool negative = m.m_units < 0;
    const unsigned __int128 mu = negative ? static_cast<unsigned __int128>(-m.m_units) : m.m_units;
    const auto one = static_cast<unsigned __int128>(kCostOne);
    const unsigned __int128 whole = mu / one;
    const unsigned __int128 micro = (mu % one) / static_cast<unsigned __int128>(cost_pow10(kScale - 6));
    CostDecimal r = scaled(whole, 1) + scaled(micro, 1'000'000);
    if (negative) r.m_units = -r.m_units;
    return r;
}

std::string CostDecimal::to_string() const {
    if (m_units == 0) return "0";
    const bool negative = m_units < 0;
    unsigned __int128 v = negative ? static_cast<unsigned __int128>(-m_units) : m_units;
    const auto one = static_cast<unsigned __int128>(kCostOne);
    unsigned __int128 whole = v / one, frac = v % one;
    std::string w;
    do {
        w.insert(w.begin(), static_cast<char>('0' + static_cast<int>(whole % 10)));
        whole /= 10;
    } while (whole != 0);
    std::string f(kScale, '0');
    for (int i = kScale - 1; i >= 0; --i) {
        f[static_cast<std::size_t>(i)] = static_cast<char>('0' + static_cast<int>(frac % 10));
        frac /= 10;
    }
    while (!f.empty() && f.back() == '0') f.pop_back();
    return (negative ? "-" : "") + w + (f.empty() ? "" : "." + f);
}

std::optional<ModelPrices> lookup_model_prices(Connection& conn, std::string_view model) {
    const std::string name = cost_trim(model);
    if (auto exact = cost_query_prices(conn,
                                       "SELECT input_cost_per_million, output_cost_per_million,\n"
                                       "                cache_read_cost_per_million, cache_creation_cost_per_million\n"
                                       "         FROM model_pricing\n"
                                       "         WHERE model_id = ?1 COLLATE NOCASE",
                                       name))
        return exact;
    // The name is matched literally: a '%' or '_' in it is no wildcard.
    return cost_query_prices(conn,
                             "SELECT input_cost_per_million, output_cost_per_million,\n"
                             "                cache_read_cost_per_million, cache_creation_cost_per_million\n"
                             "         FROM model_pricing\n"
                             "         WHERE model_id LIKE ?1 ESCAPE '\\'\n"
                             "         ORDER BY LENGTH(model_id) ASC\n"
                             "         LIMIT 1",
                             cost_like_escape(name) + "-%");
}

bool app_counts_cache_in_input(std::string_view app_type) {
    return app_type == "codex" || app_type == "gemini" || app_type == "grokbuild";
}

RequestCost compute_request_cost(const TokenCounts& c, const ModelPrices& p, const CostDecimal& multiplier,
                                 bool cache_in_input) {
    constexpr unsigned __int128 kMillion = 1'000'000;
    std::uint64_t billed_input = c.input;
    if (cache_in_input) {
        const std::uint64_t cached = std::uint64_t{c.cache_read} + c.cache_creation;
        billed_input = billed_input > cached ? billed_input - cached : 0;
    }
    const std::uint32_t one_hour = std::min(c.cache_creation_1h, c.cache_creation);
    RequestCost cost;
    cost.input = p.input.scaled(billed_input, kMillion);
    cost.output = p.output.scaled(c.output, kMillion);
    cost.cache_read = p.cache_read.scaled(c.cache_read, kMillion);
    // The one-hour part of a cache write is billed at 1.6 times the five-minute price.
    cost.cache_creation = p.cache_creation.scaled(c.cache_creation - one_hour, kMillion) +
                          p.cache_creation.scaled(std::uint64_t{one_hour} * 16, kMillion * 10);
    const CostDecimal sum = cost.input + cost.output + cost.cache_read + cost.cache_creation;
    cost.total = sum.times(multiplier);
    return cost;
}

namespace {

const std::string& proxy_duplicate_sql() {
    static const std::string kSql = R"(SELECT EXISTS(
    SELECT 1 FROM proxy_request_logs proxy_dedup
    WHERE COALESCE(proxy_dedup.data_source, 'proxy') = 'proxy'
      AND proxy_dedup.status_code BETWEEN 200 AND 299
      AND (proxy_dedup.app_type = ?1 OR (?1 = 'claude' AND proxy_dedup.app_type = 'claude-desktop'))
      AND proxy_dedup.input_tokens = ?4
      AND proxy_dedup.output_tokens = ?5
      AND proxy_dedup.cache_read_tokens = ?6
      AND (proxy_dedup.cache_creation_tokens = ?7
           OR (?7 = 0 AND ?2 IN ('codex_session', 'gemini_session'))
           OR (proxy_dedup.cache_creation_tokens = 0 AND proxy_dedup.input_token_semantics = 0
               AND ?2 = 'codex_session'))
      AND proxy_dedup.created_at BETWEEN ?8 - 600 AND ?8 + 600
      AND (LOWER(proxy_dedup.model) = LOWER(?3)
           OR LOWER(proxy_dedup.model) = 'unknown' OR LOWER(?3) = 'unknown'
           OR (?1 = 'codex' AND ?2 = 'codex_session'
               AND TRIM(COALESCE(proxy_dedup.request_model, '')) <> ''
               AND LOWER(TRIM(proxy_dedup.request_model)) <> 'unknown'
               AND LOWER(TRIM(proxy_dedup.request_model)) = LOWER(TRIM(?3)))))
)";
    return kSql;
}

constexpr std::string_view kRequestIdSql = "SELECT EXISTS(SELECT 1 FROM proxy_request_logs WHERE request_id = ?1)";

Result<bool> run_proxy_duplicate(Statement& stmt, const UsageEntry& e) {
    const auto fail = [](const SqlError& err) {
        return std::unexpected(db_error("查询重复代理用量日志失败: ", err));
    };
    stmt.reset();
    auto bound = stmt.bind_all(e.app_type, e.data_source, e.model, std::int64_t{e.input}, std::int64_t{e.output},
                               std::int64_t{e.cache_read}, std::int64_t{e.cache_creation}, e.created_at);
    if (!bound) return fail(bound.error());
    auto row = stmt.step();
    if (!row) return fail(row.error());
    const bool found = *row && stmt.integer_or_zero(0) != 0;
    stmt.reset();
    return found;
}

Result<bool> run_request_id(Statement& stmt, std::string_view request_id) {
    stmt.reset();
    if (auto b = stmt.bind(1, request_id); !b) return std::unexpected(db_error("查询 request_id 失败: ", b.error()));
    auto row = stmt.step();
    if (!row) return std::unexpected(db_error("查询 request_id 失败: ", row.error()));
    const bool found = *row && stmt.integer_or_zero(0) != 0;
    stmt.reset();
    return found;
}

} // namespace

Result<bool> proxy_row_duplicates_entry(Connection& conn, const UsageEntry& e) {
    auto stmt = conn.prepare(proxy_duplicate_sql());
    if (!stmt) return std::unexpected(db_error("查询重复代理用量日志失败: ", stmt.error()));
    return run_proxy_duplicate(*stmt, e);
}

Result<bool> request_log_entry_recorded(Connection& conn, std::string_view request_id, const UsageEntry& entry) {
    auto stmt = conn.prepare(kRequestIdSql);
    if (!stmt) return std::unexpected(db_error("查询 request_id 失败: ", stmt.error()));
    if (TRY(run_request_id(*stmt, request_id))) return true;
    return proxy_row_duplicates_entry(conn, entry);
}

Result<bool> UsageDuplicateChecks::proxy_row_duplicates_entry(const UsageEntry& entry) {
    if (!m_proxy) {
        auto stmt = m_conn.prepare(proxy_duplicate_sql());
        if (!stmt) return std::unexpected(db_error("查询重复代理用量日志失败: ", stmt.error()));
        m_proxy = std::move(*stmt);
    }
    return run_proxy_duplicate(*m_proxy, entry);
}

Result<bool> UsageDuplicateChecks::request_log_entry_recorded(std::string_view request_id, const UsageEntry& entry) {
    if (!m_request_id) {
        auto stmt = m_conn.prepare(kRequestIdSql);
        if (!stmt) return std::unexpected(db_error("查询 request_id 失败: ", stmt.error()));
        m_request_id = std::move(*stmt);
    }
    if (TRY(run_request_id(*m_request_id, request_id))) return true;
    return proxy_row_duplicates_entry(entry);
}

} // namespace quvix::database
