/*
 * Turns token counts into money and finds out whether usage was already logged. A reported model
 * name is expanded into candidate ids, these are looked up in model_pricing, and the price texts
 * are parsed into fixed-point amounts that are scaled by the token counts. Stored rows without a
 * cost take the same path and are written back to proxy_request_logs. The duplicate checks compare
 * an importer's entry with logged proxy rows, either through one-off statements or through an
 * object that keeps its statements and per-client answers while the connection is held.
 */
#include "database/request_cost.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "database/database.h"
#include "database/log.h"
#include "database/request_log_bulk.h"
#include "database/usage_sql.h"

namespace quvix::database {

namespace {

constexpr std::string_view kUsageStatsTarget = "quvix_lib::services::usage_stats";

// Usable at compile time; n must not exceed 38, since 10^38 is the largest power of ten a signed
// 128-bit integer holds.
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

// The backslash is escaped too, because the query declares it as its ESCAPE character. For
// example, "a_b" becomes "a\_b" and matches just that text.
std::string cost_like_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

} // namespace

// The lenient reader: it trims ASCII white space and accepts ".5" and "5.", but refuses exponents,
// a second point and text without a digit. For "1.25", whole is 1, frac is 25 and frac_digits is
// 2, giving 10^20 + 25 * 10^18 units.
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
            // Checked after each digit, so a long run of digits is refused before whole can
            // overflow. A whole part of exactly 10^12 still passes.
            if (whole * kCostOne > kCostLimit) return std::nullopt;
        } else if (frac_digits < kScale) {
            frac = frac * 10 + (c - '0');
            ++frac_digits;
        }
    }
    // Catches a lone point, which gets through the loop without error.
    if (!seen_digit) return std::nullopt;
    // The fraction is padded to 20 places. Digits after the twentieth were checked to be digits
    // but dropped, so they truncate rather than round.
    __int128 units = whole * kCostOne + frac * cost_pow10(kScale - frac_digits);
    return raw(negative ? -units : units);
}

std::optional<CostDecimal> CostDecimal::parse_plain(std::string_view text) {
    std::string_view s = text;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    const auto point = s.find('.');
    // Without a point, find returns npos and substr takes the rest of the text, so the whole part
    // is everything after the sign.
    const std::string_view whole = s.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
    const auto digits = [](std::string_view d) {
        return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Both sides of a point need digits, so ".5" and "5." fail here although parse accepts them. A
    // second point lands in the fraction and fails as a non-digit.
    if (!digits(whole) || (point != std::string_view::npos && !digits(fraction))) return std::nullopt;
    // The original text goes on with its sign, and parse may still refuse it for being too large.
    return parse(text);
}

// Unlike parse, this applies no limit, so the magnitude must stay below about 1.7 * 10^18 for the
// product to fit in 128 bits.
CostDecimal CostDecimal::from_int(std::int64_t value) { return raw(static_cast<__int128>(value) * kCostOne); }

// Divisor must not be zero. Working on the magnitude makes truncation go toward zero for both
// signs. A price of 3 for 1500 tokens with divisor 1,000,000 gives q = 3 * 10^14 and r = 0, hence
// 4.5 * 10^17 units, or 0.0045.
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
    // Dividing the fraction by 10^14 leaves millionths and cuts what lies below: 1.2345678 becomes
    // whole 1 and micro 234567.
    const unsigned __int128 micro = (mu % one) / static_cast<unsigned __int128>(cost_pow10(kScale - 6));
    CostDecimal r = scaled(whole, 1) + scaled(micro, 1'000'000);
    // The sign of this amount already passed through scaled; here the multiplier's sign is
    // applied, so two negatives give a positive result.
    if (negative) r.m_units = -r.m_units;
    return r;
}

std::string CostDecimal::to_string() const {
    if (m_units == 0) return "0";
    const bool negative = m_units < 0;
    unsigned __int128 v = negative ? static_cast<unsigned __int128>(-m_units) : m_units;
    const auto one = static_cast<unsigned __int128>(kCostOne);
    const unsigned __int128 whole = v / one, frac = v % one;
    // Digits are made in 64-bit pieces: a 128-bit division per digit made pricing a large
    // request log spend most of its time here.
    char buf[80];
    char* end = buf + sizeof buf;
    char* p = end;
    constexpr std::uint64_t kHalf = 10'000'000'000ull; // 10^(kScale / 2)
    static_assert(CostDecimal::kScale == 20);
    // Each half holds ten decimal digits and so fits in 64 bits. Index 1 is the low half, which is
    // why the loop counts down.
    std::uint64_t frac_parts[2] = {static_cast<std::uint64_t>(frac / kHalf), static_cast<std::uint64_t>(frac % kHalf)};
    bool trailing = true;
    for (int part = 1; part >= 0; --part) {
        std::uint64_t x = frac_parts[part];
        for (int i = 0; i < 10; ++i) {
            const char digit = static_cast<char>('0' + x % 10);
            x /= 10;
            // Zeros are dropped until the first non-zero digit from the right; later zeros are
            // significant, as in 1.05.
            if (trailing && digit == '0') continue;
            trailing = false;
            *--p = digit;
        }
    }
    // The point is written if at least one fraction digit was kept, so whole amounts print without
    // one.
    if (p != end) *--p = '.';
    // At most 2^128 / 10^20, below 2^64.
    std::uint64_t w = static_cast<std::uint64_t>(whole);
    // The body runs at least once, which gives 0.5 its leading zero.
    do {
        *--p = static_cast<char>('0' + w % 10);
        w /= 10;
    } while (w != 0);
    if (negative) *--p = '-';
    return std::string(p, end);
}

std::string CostDecimal::to_cost_text() const {
    // Cut to six places toward zero, then print with exactly six digits.
    const __int128 step = cost_pow10(kScale - 6);
    // Signed division truncates toward zero, so 0.0000159 is cut to 15 millionths. A negative
    // amount smaller than one millionth becomes 0 and prints without a minus sign.
    const __int128 cut = m_units / step;
    const bool negative = cut < 0;
    unsigned __int128 v = negative ? static_cast<unsigned __int128>(-cut) : static_cast<unsigned __int128>(cut);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    // Seven digits guarantee one before the point: "15" is padded to "0000015" and then becomes
    // "0.000015".
    if (digits.size() < 7) digits.insert(digits.begin(), 7 - digits.size(), '0');
    digits.insert(digits.end() - 6, '.');
    return (negative ? "-" : "") + digits;
}

bool is_placeholder_model_name(std::string_view name) {
    const std::string t = core::text::ascii_lower(core::text::trim_white_space(name));
    return t.empty() || t == "null" || t == "none" || t == "unknown";
}

namespace {

bool cost_all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool cost_starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool cost_ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The trailing dot belongs to the prefix, so "openai.x" loses its vendor while "openai-x" stays
// whole.
constexpr std::string_view kVendorPrefixes[] = {"openai.",     "anthropic.", "google.", "moonshot.",
                                                "moonshotai.", "bedrock.",   "global."};
// Families that sometimes arrive under a "claude-" prefix although they are not Claude.
constexpr std::string_view kOtherFamilies[] = {
    "abab",     "ark-code", "arctic", "astron",  "codex",   "command-r", "deepseek", "doubao",  "ernie",
    "gemini",   "gemma",    "glm",    "gpt",     "grok",    "hermes",    "hy3",      "hunyuan", "jamba",
    "kimi",     "lfm",      "llama",  "longcat", "mercury", "mimo",      "minimax",  "mistral", "mixtral",
    "moonshot", "nemotron", "nova-",  "openai",  "qianfan", "qwen",      "seed-",    "solar",   "stepfun"};
// The leading hyphen keeps the entries distinct: a name ending in "-xhigh" does not also end in
// "-high", so their order does not affect the result.
constexpr std::string_view kEffortSuffixes[] = {"-minimal", "-low", "-medium", "-high", "-xhigh"};

bool cost_dashed_date_suffix(std::string_view c) {
    // More than eleven characters are required so that something remains once a suffix such as
    // "-2024-08-06" is removed.
    if (c.size() <= 11) return false;
    const std::string_view t = c.substr(c.size() - 11);
    return t[0] == '-' && cost_all_digits(t.substr(1, 4)) && t[5] == '-' && cost_all_digits(t.substr(6, 2)) &&
           t[8] == '-' && cost_all_digits(t.substr(9, 2));
}

// The variants of one candidate, in the order they are pushed on the work stack.
std::vector<std::string> cost_candidate_variants(const std::string& c) {
    // One step is applied to the given name per variant, and the caller feeds the variants back
    // in, so stacked decorations come off in turn. Since the caller's stack is last in, first out,
    // the variant pushed last here is examined first.
    std::vector<std::string> out;
    // Whatever precedes "claude-" is dropped at once, so chained region and vendor prefixes need
    // no entries in the vendor list.
    if (const auto p = c.find("claude-"); p != std::string::npos && p > 0) {
        out.push_back(c.substr(p));
    } else {
        for (auto prefix : kVendorPrefixes)
            if (cost_starts_with(c, prefix)) {
                out.push_back(c.substr(prefix.size()));
                break;
            }
    }
    // A name such as "claude-gpt-5" also yields "gpt-5"; the seven characters skipped are the
    // length of "claude-".
    if (cost_starts_with(c, "claude-")) {
        const std::string_view rest = std::string_view(c).substr(7);
        for (auto family : kOtherFamilies)
            if (cost_starts_with(rest, family)) {
                out.emplace_back(rest);
                break;
            }
    }
    // Just the first "-v" is considered, and digits must fill the rest of the name: "x-v2" yields
    // "x", while "x-vision" yields nothing here.
    if (const auto p = c.find("-v");
        p != std::string::npos && p > 0 && p + 2 < c.size() && cost_all_digits(std::string_view(c).substr(p + 2)))
        out.push_back(c.substr(0, p));
    if (cost_dashed_date_suffix(c)) {
        out.push_back(c.substr(0, c.size() - 11));
    } else if (const auto p = c.rfind('-'); p != std::string::npos && p > 0) {
        const std::string_view digits = std::string_view(c).substr(p + 1);
        if (cost_all_digits(digits)) {
            // Eight digits are accepted as a date without checking month or day.
            if (digits.size() == 8) {
                out.push_back(c.substr(0, p));
            } else if (digits.size() == 6) {
                // Six digits are read as year, month and day in two-digit pairs, and the range
                // check keeps other numbers in place: "-250711" gives month 7 and day 11 and is
                // removed, but "-128000" gives month 80 and stays.
                const int month = (digits[2] - '0') * 10 + (digits[3] - '0');
                const int day = (digits[4] - '0') * 10 + (digits[5] - '0');
                if (month >= 1 && month <= 12 && day >= 1 && day <= 31) out.push_back(c.substr(0, p));
            }
        }
    }
    // A longer name than the suffix is required, so a variant is never empty.
    for (auto suffix : kEffortSuffixes)
        if (c.size() > suffix.size() && cost_ends_with(c, suffix)) {
            out.push_back(c.substr(0, c.size() - suffix.size()));
            break;
        }
    // Lets a dotted name find a hyphenated id: "claude-opus-4.5" also yields "claude-opus-4-5".
    // The dotted name stays a candidate as well.
    if (cost_starts_with(c, "claude-") && c.find('.') != std::string::npos) {
        std::string dashed = c;
        std::replace(dashed.begin(), dashed.end(), '.', '-');
        out.push_back(std::move(dashed));
    }
    return out;
}

constexpr const char* kExactPriceSql =
    "SELECT input_cost_per_million, output_cost_per_million, cache_read_cost_per_million, "
    "cache_creation_cost_per_million FROM model_pricing WHERE model_id = ?1 COLLATE NOCASE";
// The candidate is matched literally: a '%' or '_' that a client put into a model name is no
// wildcard, so a strange name cannot borrow an unrelated model's price.
constexpr const char* kPrefixPriceSql =
    "SELECT input_cost_per_million, output_cost_per_million, cache_read_cost_per_million, "
    "cache_creation_cost_per_million FROM model_pricing WHERE model_id LIKE ?1 ESCAPE '\\' "
    "ORDER BY LENGTH(model_id) ASC LIMIT 1";

// Runs a one-parameter price query and takes its first row. Finding no row is a successful empty
// result, so callers can go on to the next candidate, whereas database errors carry the given
// failure text.
Result<std::optional<PriceTexts>> cost_price_row(Connection& conn, const char* sql, const std::string& arg,
                                                 std::string_view failure) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(db_error(failure, stmt.error()));
    if (auto b = stmt->bind(1, arg); !b) return std::unexpected(db_error(failure, b.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error(failure, row.error()));
    if (!*row) return std::optional<PriceTexts>{};
    return std::optional<PriceTexts>(
        PriceTexts{stmt->text_or_empty(0), stmt->text_or_empty(1), stmt->text_or_empty(2), stmt->text_or_empty(3)});
}

// Fields are read in the order listed and the first unreadable one ends the call with its own
// message, so a partly filled price set is never returned.
Result<ModelPrices> parse_four_prices(const PriceTexts& t) {
    ModelPrices p;
    const struct {
        const std::string* text;
        CostDecimal* slot;
        const char* failure;
    } fields[] = {{&t.input, &p.input, "解析输入价格失败: "},
                  {&t.output, &p.output, "解析输出价格失败: "},
                  {&t.cache_read, &p.cache_read, "解析缓存读取价格失败: "},
                  {&t.cache_creation, &p.cache_creation, "解析缓存写入价格失败: "}};
    for (const auto& f : fields) {
        auto d = CostDecimal::parse_plain(*f.text);
        if (!d) return std::unexpected(AppError::database(fmt::format("{}invalid decimal: {}", f.failure, *f.text)));
        *f.slot = *d;
    }
    return p;
}

} // namespace

std::vector<std::string> model_lookup_candidates(std::string_view model) {
    std::string_view rest = model;
    // The path is cut at the last slash before the tag is cut at the first colon, so a colon
    // inside the path cannot remove the model name.
    if (const auto slash = rest.rfind('/'); slash != std::string_view::npos) rest = rest.substr(slash + 1);
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) rest = rest.substr(0, colon);
    // Names come from clients' logs: any Unicode white space around them is no part of the id.
    std::string base(core::text::trim_white_space(rest));
    // Turns an "@" version mark into a hyphen, so that a date after it is recognised by the suffix
    // rules.
    std::replace(base.begin(), base.end(), '@', '-');
    base = core::text::ascii_lower(base);
    while (cost_ends_with(base, "[1m]")) base.resize(base.size() - 4);
    // Trimmed a second time because removing "[1m]" can expose a space that stood before it.
    base = std::string(core::text::trim_white_space(base));
    // An empty list makes the price lookup return no match without running a query.
    if (is_placeholder_model_name(base)) return {};

    std::vector<std::string> results;
    // Depth-first search from the normalised name, which is always the first result. It ends
    // because a variant is either shorter than its source or has its dots replaced. For
    // "anthropic.claude-opus-4.5" the results are that name, "claude-opus-4.5" and
    // "claude-opus-4-5".
    std::vector<std::string> stack{base};
    while (!stack.empty()) {
        std::string c = std::move(stack.back());
        stack.pop_back();
        // Different removal orders can reach the same name; the first occurrence keeps its rank
        // and is not expanded again.
        if (std::find(results.begin(), results.end(), c) != results.end()) continue;
        auto variants = cost_candidate_variants(c);
        results.push_back(std::move(c));
        for (auto& v : variants) stack.push_back(std::move(v));
    }
    return results;
}

// Hyphens measure how specific a name is, so that a bare family name does not take the price of an
// arbitrary member. "claude-opus-4" has two and is refused, "claude-opus-4-1" has three and is
// allowed; "o3-mini" passes while "o3" does not.
bool prefix_lookup_allowed(std::string_view c) {
    const auto hyphens = std::count(c.begin(), c.end(), '-');
    if (cost_starts_with(c, "claude-")) return hyphens >= 3;
    for (auto p : {"o1", "o3", "o4", "o5"})
        if (cost_starts_with(c, p)) return hyphens >= 1;
    for (auto p : {"gpt-", "gemini-", "deepseek-", "qwen-", "glm-", "kimi-", "minimax-"})
        if (cost_starts_with(c, p)) return hyphens >= 2;
    return false;
}

Result<std::optional<PriceTexts>> find_model_pricing_row(Connection& conn, std::string_view model) {
    const auto candidates = model_lookup_candidates(model);
    // Exact matches are tried for all candidates before any prefix match, so an exact hit on a
    // late candidate beats a prefix hit on the first.
    for (const auto& c : candidates) {
        auto row = TRY(cost_price_row(conn, kExactPriceSql, c, "查询模型定价失败: "));
        if (row) return row;
    }
    for (const auto& c : candidates) {
        if (!prefix_lookup_allowed(c)) continue;
        // The hyphen before the wildcard makes the match end at a name part: "gpt-5-mini" can
        // match "gpt-5-mini-x" but not "gpt-5-minimal".
        auto row = TRY(cost_price_row(conn, kPrefixPriceSql, cost_like_escape(c) + "-%", "查询模型前缀定价失败: "));
        if (row) return row;
    }
    return std::optional<PriceTexts>{};
}

// Folds a database error, a missing row and an unreadable price into one empty result; use
// lookup_price_cached where errors must be told apart.
std::optional<ModelPrices> lookup_model_prices(Connection& conn, std::string_view model) {
    auto row = find_model_pricing_row(conn, model);
    if (!row || !*row) return std::nullopt;
    auto prices = parse_four_prices(**row);
    if (!prices) return std::nullopt;
    return *prices;
}

Result<std::optional<ModelPrices>> lookup_price_cached(Connection& conn, PriceLookupCache& cache,
                                                       std::string_view name) {
    // A hit keeps the price seen first for as long as the cache lives, even if the table changes
    // meanwhile, so the cache should not outlast its batch.
    if (auto it = cache.find(std::string(name)); it != cache.end()) return std::optional<ModelPrices>(it->second);
    auto row = TRY(find_model_pricing_row(conn, name));
    // Misses are not remembered, so asking again for an unknown name repeats the queries.
    if (!row) return std::optional<ModelPrices>{};
    auto prices = TRY(parse_four_prices(*row));
    cache.emplace(std::string(name), prices);
    return std::optional<ModelPrices>(prices);
}

bool app_counts_cache_in_input(std::string_view app_type) {
    // The comparison is exact and case-sensitive, and an unlisted client is billed for its full
    // input count.
    return app_type == "codex" || app_type == "gemini" || app_type == "grokbuild";
}

// The four part costs exclude the multiplier, which is applied to their sum alone.
RequestCost compute_request_cost(const TokenCounts& c, const ModelPrices& p, const CostDecimal& multiplier,
                                 bool cache_in_input) {
    constexpr unsigned __int128 kMillion = 1'000'000;
    std::uint64_t billed_input = c.input;
    if (cache_in_input) {
        // Widened to 64 bits before adding, because two 32-bit counts can exceed 32 bits. With
        // input 1000, cache read 600 and cache creation 100, 300 tokens are billed as input;
        // larger cache counts stop at zero instead of wrapping.
        const std::uint64_t cached = std::uint64_t{c.cache_read} + c.cache_creation;
        billed_input = billed_input > cached ? billed_input - cached : 0;
    }
    // Capped at the full cache-creation count so that the unsigned subtraction below cannot wrap.
    // With 1000 tokens written, 400 of them for one hour, the charge equals 600 + 400 * 16 / 10 =
    // 1240 tokens at the base price.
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

bool request_cost_missing(const RequestLogEntry& e) {
    // A stored cost that cannot be read counts as zero, so a row with tokens and a damaged or
    // negative total is also taken as missing its cost.
    if (CostDecimal::parse_plain(e.total_cost_usd).value_or(CostDecimal{}).is_positive()) return false;
    return e.input_tokens != 0 || e.output_tokens != 0 || e.cache_read_tokens != 0 || e.cache_creation_tokens != 0;
}

// False means the row was left untouched, either because it needs no cost or because no price was
// found. Database errors and unreadable prices are returned as errors.
Result<bool> recompute_request_cost(Connection& conn, RequestLogEntry& e, PriceLookupCache& cache) {
    if (!request_cost_missing(e)) return false;

    std::optional<ModelPrices> prices;
    if (e.pricing_model && !is_placeholder_model_name(*e.pricing_model)) {
        // A recorded pricing model is final: no other name is tried.
        prices = TRY(lookup_price_cached(conn, cache, *e.pricing_model));
    } else {
        prices = TRY(lookup_price_cached(conn, cache, e.model));
        // The requested model is a fallback for rows whose logged model is a placeholder; a real
        // but unpriced model name stays without a cost.
        if (!prices && is_placeholder_model_name(e.model) && e.request_model && *e.request_model != e.model)
            prices = TRY(lookup_price_cached(conn, cache, *e.request_model));
    }
    if (!prices) return false;

    // An unreadable multiplier is logged and replaced by 1, so the row is still priced.
    CostDecimal multiplier = CostDecimal::from_int(1);
    if (auto m = CostDecimal::parse_plain(e.cost_multiplier)) {
        multiplier = *m;
    } else {
        log::warn(kUsageStatsTarget, "历史用量倍率解析失败 request_id={}: {} - {}", e.request_id, e.cost_multiplier,
                  "invalid decimal");
    }

    std::uint64_t billed_input = e.input_tokens;
    // Semantics 2 leaves the input count as stored. For clients that include cached tokens, 1
    // subtracts both cache counts and other values subtract cache reads alone: input 1000 with 600
    // read and 100 created bills 300 or 400 tokens. Both steps stop at zero.
    if (app_counts_cache_in_input(e.app_type) && e.input_token_semantics != 2) {
        billed_input = billed_input > e.cache_read_tokens ? billed_input - e.cache_read_tokens : 0;
        if (e.input_token_semantics == 1)
            billed_input = billed_input > e.cache_creation_tokens ? billed_input - e.cache_creation_tokens : 0;
    }
    constexpr unsigned __int128 kMillion = 1'000'000;
    const CostDecimal input = prices->input.scaled(billed_input, kMillion);
    const CostDecimal output = prices->output.scaled(e.output_tokens, kMillion);
    const CostDecimal cache_read = prices->cache_read.scaled(e.cache_read_tokens, kMillion);
    const CostDecimal cache_creation = prices->cache_creation.scaled(e.cache_creation_tokens, kMillion);
    // The total is formed from the full-precision parts and cut to six places afterwards, so it
    // can differ slightly from the sum of the stored part texts.
    const CostDecimal total = (input + output + cache_read + cache_creation).times(multiplier);

    const std::string texts[] = {input.to_cost_text(), output.to_cost_text(), cache_read.to_cost_text(),
                                 cache_creation.to_cost_text(), total.to_cost_text()};
    auto written = conn.execute("UPDATE proxy_request_logs SET input_cost_usd = ?1, output_cost_usd = ?2, "
                                "cache_read_cost_usd = ?3, cache_creation_cost_usd = ?4, total_cost_usd = ?5 "
                                "WHERE request_id = ?6",
                                texts[0], texts[1], texts[2], texts[3], texts[4], e.request_id);
    if (!written) return std::unexpected(db_error("更新请求成本失败: ", written.error()));
    // The entry is changed after the update succeeds, so a failed write leaves the caller's copy
    // as it was.
    e.input_cost_usd = texts[0];
    e.output_cost_usd = texts[1];
    e.cache_read_cost_usd = texts[2];
    e.cache_creation_cost_usd = texts[3];
    e.total_cost_usd = texts[4];
    return true;
}

namespace {

// Built once: the entry's fields are all bound, so one text serves every call.
const std::string& proxy_duplicate_usage_sql() {
    // Parameters 3 to 6 are the token counts, 7 and 8 the time and its window, 9 and 10 the two
    // allowances for cache writes. Any change to the numbering must be matched in
    // run_proxy_duplicate. BETWEEN includes both ends of the window.
    static const std::string kSql = fmt::format(
        "SELECT EXISTS (SELECT 1 FROM proxy_request_logs l WHERE {ds} = 'proxy' AND l.app_type IN (?1, CASE WHEN ?1 = "
        "'claude' THEN 'claude-desktop' ELSE ?1 END) AND l.status_code >= 200 AND l.status_code < 300 AND "
        "l.input_tokens = ?3 AND l.output_tokens = ?4 AND l.cache_read_tokens = ?5 AND (l.cache_creation_tokens = ?6 "
        "OR ?9 = 1 OR (?10 = 1 AND l.cache_creation_tokens = 0 AND l.input_token_semantics = 0)) AND l.created_at "
        "BETWEEN ?7 - ?8 AND ?7 + ?8 AND {match})",
        fmt::arg("ds", data_source_sql("l")),
        fmt::arg("match", model_match_sql("l.model", "?2", "?1", "?11", "l.request_model")));
    return kSql;
}

constexpr std::string_view kRequestIdSql = "SELECT EXISTS(SELECT 1 FROM proxy_request_logs WHERE request_id = ?1)";

Result<bool> run_proxy_duplicate(Statement& stmt, const UsageEntry& e) {
    const auto fail = [](const SqlError& err) { return std::unexpected(db_error("查询重复代理用量日志失败: ", err)); };
    // Statements are shared between calls, so an earlier call that failed midway may have left
    // this one unfinished.
    stmt.reset();
    // A zero from these clients says nothing about cache writes, so the proxy row's count is then
    // ignored; a non-zero count is still compared.
    const bool client_omits_cache_writes =
        (e.app_type == "codex" || e.app_type == "gemini" || e.app_type == "opencode") && e.cache_creation == 0;
    auto bound = stmt.bind_all(e.app_type, e.model, std::int64_t{e.input}, std::int64_t{e.output},
                               std::int64_t{e.cache_read}, std::int64_t{e.cache_creation}, e.created_at,
                               std::int64_t{600}, std::int64_t{client_omits_cache_writes ? 1 : 0},
                               std::int64_t{e.app_type == "codex" ? 1 : 0}, e.data_source);
    if (!bound) return fail(bound.error());
    auto row = stmt.step();
    if (!row) return fail(row.error());
    const bool found = *row && stmt.integer_or_zero(0) != 0;
    // The answer is copied out before the reset, which ends the read and keeps an idle cached
    // statement from holding it open.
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

Result<bool> duplicate_proxy_log_exists(Connection& conn, const UsageEntry& e) {
    auto stmt = conn.prepare(proxy_duplicate_usage_sql());
    if (!stmt) return std::unexpected(db_error("查询重复代理用量日志失败: ", stmt.error()));
    return run_proxy_duplicate(*stmt, e);
}

Result<bool> proxy_row_duplicates_entry(Connection& conn, const UsageEntry& e) {
    return duplicate_proxy_log_exists(conn, e);
}

Result<bool> grok_takeover_active_near(Connection& conn, std::int64_t created_at) {
    const auto fail = [](const SqlError& err) { return std::unexpected(db_error("查询 Grok 接管活动失败: ", err)); };
    // Rows with a null data source count as proxy rows. Status, tokens and model are not compared:
    // this reports activity near the moment, not a matching request.
    auto stmt = conn.prepare("SELECT EXISTS (SELECT 1 FROM proxy_request_logs l WHERE COALESCE(l.data_source, "
                             "'proxy') = 'proxy' AND l.app_type = 'grokbuild' AND l.created_at BETWEEN ?1 - ?2 AND "
                             "?1 + ?2)");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(created_at, std::int64_t{600}); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    return *row && stmt->integer_or_zero(0) != 0;
}

Result<bool> request_log_entry_recorded(Connection& conn, std::string_view request_id, const UsageEntry& entry) {
    auto stmt = conn.prepare(kRequestIdSql);
    if (!stmt) return std::unexpected(db_error("查询 request_id 失败: ", stmt.error()));
    // The id is checked first, so a known id is settled without the wider comparison of usage.
    if (TRY(run_request_id(*stmt, request_id))) return true;
    return duplicate_proxy_log_exists(conn, entry);
}

Result<bool> UsageDuplicateChecks::proxy_rows_exist(std::string_view app_type) {
    // Few client types are expected in one import, so a linear scan of the remembered answers is
    // enough. Both yes and no are remembered, which holds as long as no proxy rows are added
    // during the object's life.
    for (const auto& [app, found] : m_proxy_rows)
        if (app == app_type) return found;
    // A bulk import that dropped the index knows without it, as long as the proxy logs nothing.
    if (RequestLogDedupMemory* memory = request_log_dedup_memory(); memory && memory->active())
        if (TRY(memory->no_proxy_rows(m_conn))) {
            m_proxy_rows.emplace_back(std::string(app_type), false);
            return false;
        }
    // The same client and source terms as the full check: a row it could match has them.
    auto stmt = m_conn.prepare(fmt::format("SELECT EXISTS (SELECT 1 FROM proxy_request_logs l WHERE {} = 'proxy' AND "
                                           "l.app_type IN (?1, CASE WHEN ?1 = 'claude' THEN 'claude-desktop' ELSE ?1 "
                                           "END))",
                                           data_source_sql("l")));
    const auto fail = [](const SqlError& err) { return std::unexpected(db_error("查询重复代理用量日志失败: ", err)); };
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(1, app_type); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    const bool found = *row && stmt->integer_or_zero(0) != 0;
    m_proxy_rows.emplace_back(std::string(app_type), found);
    return found;
}

Result<bool> UsageDuplicateChecks::proxy_row_duplicates_entry(const UsageEntry& entry) {
    // Skips the costly comparison, and even preparing its statement, for clients without proxy
    // rows.
    if (!TRY(proxy_rows_exist(entry.app_type))) return false;
    if (!m_proxy) {
        auto stmt = m_conn.prepare(proxy_duplicate_usage_sql());
        if (!stmt) return std::unexpected(db_error("查询重复代理用量日志失败: ", stmt.error()));
        // Stored after a successful preparation, so a failed one leaves the member empty and the
        // next call tries again.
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
    // An entry whose id is already logged returns here and never triggers the per-client query.
    if (TRY(run_request_id(*m_request_id, request_id))) return true;
    return proxy_row_duplicates_entry(entry);
}

} // namespace quvix::database
