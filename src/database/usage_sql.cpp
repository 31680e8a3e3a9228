/*
 * Builds the SQL fragments that usage statistics are made of, and does the calendar arithmetic for
 * their date ranges. The small builders turn a table alias into one expression, such as the
 * source, the model key or the billed input, and larger fragments are composed from them so that a
 * rule is written once. The twin rules decide when a session row repeats a successful proxy row
 * within 600 seconds; session_dedup_filter_for_counts picks the form in which they are applied.
 * Conditions and their parameters are gathered in parallel lists, and bind_params relies on both
 * having the same order.
 */
#include "database/usage_sql.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "database/database.h"

namespace quvix::database {

namespace {

// Without an alias the bare column name is returned, for queries over a single table.
std::string qualified_column(std::string_view alias, std::string_view column) {
    if (alias.empty()) return std::string(column);
    return fmt::format("{}.{}", alias, column);
}

// Apps whose reported input already holds the cached tokens, as an SQL list.
constexpr std::string_view kCacheInInputApps = "'codex', 'gemini', 'grokbuild'";

struct SessionLabel {
    std::string_view id;
    std::string_view label;
};
// Provider ids that session rows carry, with the names shown for them. Both are put between SQL
// quotes without escaping, so an entry must not hold an apostrophe.
constexpr SessionLabel kSessionLabels[] = {
    {"_session", "Claude (Session)"},
    {"_codex_session", "Codex (Session)"},
    {"_gemini_session", "Gemini (Session)"},
    {"_opencode_session", "OpenCode (Session)"},
    {"_grok_session", "Grok Build (Session)"},
    {"_agy_session", "Antigravity (Session)"},
    {"_kimi_session", "Kimi Code (Session)"},
    {"_copilot_session", "Copilot CLI (Session)"},
    {"_dsh_session", "DeepSeek Harness (Session)"},
    {"_dsh_account_session", "DeepSeek Harness (OAuth)"},
    {"_mcode_session", "MiniMax Code (Session)"},
    {"_pi_session", "Pi (Session)"},
    {"_omp_session", "Oh My Pi (Session)"},
};

// Civil-calendar day numbers (days since 1970-01-01), independent of any time zone.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at a year's end. For 1970-01-01 this gives year 1969, and the sum below comes to
    // 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    // The calendar repeats every 400 years, or 146097 days. The -399 makes the division round down
    // for negative years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil. Day numbers past the end of a month come out as dates in the next
// one, which parse_day and add_days make use of.
LocalDate civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out of the day count before dividing by 365, so that the last day of a
    // leap year does not spill into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March as 0, so 10 and 11 are January and February, whose calendar year
    // is one higher.
    const unsigned m = mp + (mp < 10 ? 3 : -9);
    return LocalDate{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// Stops at the ends of the 64-bit range instead of wrapping, so widening an extreme date by 600
// seconds cannot turn a window inside out.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

} // namespace

// A row with no stored source counts as a proxy row. Every rule here goes through this expression,
// as a plain comparison with NULL would match neither 'proxy' nor its opposite.
std::string data_source_sql(std::string_view a) {
    return fmt::format("COALESCE({}, 'proxy')", qualified_column(a, "data_source"));
}

std::string fold_app_type_sql(std::string_view a) {
    const std::string c = qualified_column(a, "app_type");
    return fmt::format("CASE WHEN {0} = 'claude-desktop' THEN 'claude' ELSE {0} END", c);
}

// The pricing model is the key unless it is NULL or empty, in which case the row's own model takes
// its place.
std::string model_key_sql(std::string_view a) {
    return fmt::format("COALESCE(NULLIF({}, ''), {})", qualified_column(a, "pricing_model"),
                       qualified_column(a, "model"));
}

// The provider's own name comes first, then the fixed session label, then the bare id. The name is
// NULL when an outer join finds no provider, which is how the later choices are reached.
std::string provider_display_name_sql(std::string_view p, std::string_view l) {
    std::string cases;
    for (const auto& s : kSessionLabels) cases += fmt::format(" WHEN '{}' THEN '{}'", s.id, s.label);
    const std::string id = qualified_column(l, "provider_id");
    return fmt::format("COALESCE({}, CASE {}{} ELSE {} END)", qualified_column(p, "name"), id, cases, id);
}

// Input tokens without the cached ones, by what the row says its input includes. For a listed app
// with input 1000, cache read 600 and cache creation 100, semantics 1 gives 300, semantics 0 gives
// 400 as creation is not part of the input, and semantics 2 gives 1000. When the input is smaller
// than what would be taken off, it is used as it stands, so the result does not turn negative
// through the subtraction.
std::string billed_input_sql(std::string_view a) {
    const std::string in = qualified_column(a, "input_tokens"), cr = qualified_column(a, "cache_read_tokens"),
                      cc = qualified_column(a, "cache_creation_tokens"),
                      sem = qualified_column(a, "input_token_semantics"), app = qualified_column(a, "app_type");
    return fmt::format("CASE WHEN {sem} = 2 THEN {in} "
                       "WHEN {app} IN ({apps}) AND {sem} = 1 AND {in} >= ({cr} + {cc}) THEN ({in} - {cr} - {cc}) "
                       "WHEN {app} IN ({apps}) AND {sem} = 0 AND {in} >= {cr} THEN ({in} - {cr}) "
                       "ELSE {in} END",
                       fmt::arg("sem", sem), fmt::arg("in", in), fmt::arg("app", app),
                       fmt::arg("apps", kCacheInInputApps), fmt::arg("cr", cr), fmt::arg("cc", cc));
}

// Built on the billed input so that cached tokens count once: the semantics 1 row with input 1000
// and output 50 gives 300 + 50 + 100 + 600 = 1050.
std::string total_tokens_sql(std::string_view a) {
    return fmt::format("(({}) + {} + {} + {})", billed_input_sql(a), qualified_column(a, "output_tokens"),
                       qualified_column(a, "cache_creation_tokens"), qualified_column(a, "cache_read_tokens"));
}

std::string effective_input_tokens_sql(std::string_view a) { return "(" + billed_input_sql(a) + ")"; }

// Rows fit for a measured token rate: proxy rows with enough output and at least 100 ms after the
// first token. The last limit keeps a zero or tiny duration out of the division.
std::string measured_speed_sql(std::string_view a) {
    return fmt::format("{} = 'proxy' AND {ft} IS NOT NULL AND {out} >= 100 AND {lat} - {ft} >= 100", data_source_sql(a),
                       fmt::arg("ft", qualified_column(a, "first_token_ms")),
                       fmt::arg("out", qualified_column(a, "output_tokens")),
                       fmt::arg("lat", qualified_column(a, "latency_ms")));
}

// Asks for a successful status but, unlike the speed rule, not for a least output: a short answer
// still has a valid first-token time.
std::string measured_first_token_sql(std::string_view a) {
    const std::string sc = qualified_column(a, "status_code");
    return fmt::format("{} = 'proxy' AND {} IS NOT NULL AND {} >= 200 AND {} < 300", data_source_sql(a),
                       qualified_column(a, "first_token_ms"), sc, sc);
}

// The counterpart for rows from other sources, whose rate is taken over the whole latency; the
// thresholds are therefore higher than for measured rows.
std::string estimated_speed_sql(std::string_view a) {
    return fmt::format("{} <> 'proxy' AND {} >= 200 AND {} >= 1000", data_source_sql(a),
                       qualified_column(a, "output_tokens"), qualified_column(a, "latency_ms"));
}

std::string estimated_first_token_sql(std::string_view a) {
    return fmt::format("{} <> 'proxy' AND {} IS NOT NULL", data_source_sql(a), qualified_column(a, "first_token_ms"));
}

// The placeholders are bare question marks, numbered by their place in the finished statement.
// Each condition is therefore pushed together with its value, and the caller must keep the
// conditions in this order.
void push_provider_model_filters(std::vector<std::string>& conditions, SqlParams& params, std::string_view row,
                                 std::string_view provider, const std::optional<std::string>& provider_name,
                                 const std::optional<std::string>& model) {
    if (provider_name) {
        conditions.push_back(provider_display_name_sql(provider, row) + " = ?");
        params.emplace_back(*provider_name);
    }
    if (model) {
        conditions.push_back(model_key_sql(row) + " = ?");
        params.emplace_back(*model);
    }
}

// No conditions give an empty text, so the result can be put into a statement as it is. A
// condition with OR at its top level must bring its own parentheses, since AND binds tighter.
std::string where_clause(const std::vector<std::string>& conditions) {
    if (conditions.empty()) return {};
    std::string out = "WHERE ";
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        if (i) out += " AND ";
        out += conditions[i];
    }
    return out;
}

// Values go to consecutive places from `first` on, which leaves room for parameters bound
// separately. The first failure ends the loop.
SqlResult<void> bind_params(Statement& stmt, const SqlParams& params, int first) {
    for (std::size_t i = 0; i < params.size(); ++i)
        if (auto r = stmt.bind(first + static_cast<int>(i), params[i]); !r) return r;
    return {};
}

Result<LocalDateTime> local_datetime_from_timestamp(std::int64_t seconds) {
    auto dt = local_datetime_of(seconds);
    if (!dt) return std::unexpected(AppError::database(fmt::format("无法解析本地时间戳: {}", seconds)));
    return *dt;
}

// The sign is taken off before the offset is split, so that hours and minutes are both positive:
// -12600 seconds becomes -03:30.
std::string rfc3339_of(const LocalDateTime& dt) {
    long off = dt.utc_offset_seconds;
    const char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", dt.year, dt.month, dt.day, dt.hour,
                       dt.minute, dt.second, sign, off / 3600, (off % 3600) / 60);
}

// When the day's midnight cannot be converted to a time, the current time stands in for it; the
// text is empty if that conversion fails as well.
std::string local_midnight_rfc3339(const LocalDate& date) {
    std::optional<LocalDateTime> dt;
    if (auto t = local_wall_time_to_unix(date.year, date.month, date.day, 0, 0)) dt = local_datetime_of(*t);
    if (!dt) dt = local_datetime_of(static_cast<std::int64_t>(std::time(nullptr)));
    return dt ? rfc3339_of(*dt) : std::string();
}

// The zero padding makes texts of four-digit years compare in date order, which rollup_date_bounds
// and the SQL date filters rely on.
std::string format_day(const LocalDate& d) { return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); }

std::optional<LocalDate> parse_day(std::string_view text) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    const std::string s(text);
    // The fourth field catches anything after the day: "2025-01-05x" fills four fields and is
    // refused. Single digits as in 2025-1-5 are accepted.
    if (std::sscanf(s.c_str(), "%d-%d-%d%c", &y, &m, &d, &tail) != 3) return std::nullopt;
    // Checked before the casts below, where a negative month or day would turn into a huge
    // unsigned number.
    if (m < 1 || m > 12 || d < 1) return std::nullopt;
    // A day past the month's end shows up by converting there and back: 2025-02-30 returns as
    // 2025-03-02, which differs from what was read.
    const LocalDate probe = civil_from_days(days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)));
    if (probe.year != y || probe.month != m || probe.day != d) return std::nullopt; // 2025-02-30
    return LocalDate{y, m, d};
}

// Works on calendar day numbers rather than seconds, so days of 23 or 25 hours do not shift the
// result. A negative count goes back.
LocalDate add_days(const LocalDate& d, int days) {
    return civil_from_days(days_from_civil(d.year, static_cast<unsigned>(d.month), static_cast<unsigned>(d.day)) +
                           days);
}

// Positive when b is the later date, 0 for the same day.
std::int64_t days_between(const LocalDate& a, const LocalDate& b) {
    return days_from_civil(b.year, static_cast<unsigned>(b.month), static_cast<unsigned>(b.day)) -
           days_from_civil(a.year, static_cast<unsigned>(a.month), static_cast<unsigned>(a.day));
}

// Finds the local days that lie wholly inside a time range, for tables that hold one date per row;
// the cut-off parts at either end have to come from finer data. From the 10th at 08:00 to the 12th
// at 17:00 just the 11th remains. A missing end leaves that side open.
Result<RollupDateBounds> rollup_date_bounds(std::optional<std::int64_t> start_date,
                                            std::optional<std::int64_t> end_date) {
    RollupDateBounds b;
    if (start_date) {
        const auto dt = TRY(local_datetime_from_timestamp(*start_date));
        LocalDate day{dt.year, dt.month, dt.day};
        // A start at any time but exact midnight has cut its day, so the next day is the first
        // whole one.
        if (dt.hour != 0 || dt.minute != 0 || dt.second != 0) day = add_days(day, 1);
        b.first_day = format_day(day);
    }
    if (end_date) {
        const auto dt = TRY(local_datetime_from_timestamp(*end_date));
        LocalDate day{dt.year, dt.month, dt.day};
        // The whole last minute counts as the day's end, so 23:59:00 still includes the day. An
        // end at 00:00 falls back to the day before.
        if (!(dt.hour == 23 && dt.minute == 59)) day = add_days(day, -1);
        b.last_day = format_day(day);
    }
    // A range within one day, such as 08:00 to 17:00 on the 10th, gives first day 11 and last day
    // 9 and is marked empty. A range open on one side is not.
    b.empty = b.first_day && b.last_day && *b.first_day > *b.last_day;
    return b;
}

void push_rollup_date_filters(std::vector<std::string>& conditions, SqlParams& params, std::string_view column,
                              const RollupDateBounds& bounds) {
    // A condition that no row meets, added without a parameter so that the numbering of the others
    // stays right.
    if (bounds.empty) {
        conditions.emplace_back("1 = 0");
        return;
    }
    if (bounds.first_day) {
        conditions.push_back(fmt::format("{} >= ?", column));
        params.emplace_back(*bounds.first_day);
    }
    if (bounds.last_day) {
        conditions.push_back(fmt::format("{} <= ?", column));
        params.emplace_back(*bounds.last_day);
    }
}

// Median first-token time for each value of `key`. The query sorts by key and then by time, so a
// key's values arrive together and already in order, and one group at a time is held in memory.
// `from` must give the log the alias l, and `condition` joins the caller's filter by AND.
Result<std::map<std::string, std::uint64_t>> first_token_medians(Connection& conn, std::string_view key,
                                                                 std::string_view from, std::string_view where,
                                                                 std::string_view condition, const SqlParams& params) {
    const std::string sql = fmt::format("SELECT {} AS k, l.first_token_ms {} {} {} {} ORDER BY k, l.first_token_ms",
                                        key, from, where, where.empty() ? "WHERE" : "AND", condition);
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    if (auto b = bind_params(*stmt, params); !b) return std::unexpected(db_error(b.error()));
    std::map<std::string, std::uint64_t> out;
    std::string current;
    std::vector<std::uint64_t> values;
    bool have = false;
    // Closes the group being gathered. An even count takes the mean of the middle two in whole
    // milliseconds: 100 and 201 give 150.
    const auto flush = [&] {
        if (!have || values.empty()) return;
        const std::size_t n = values.size();
        out[current] = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    };
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(db_error(row.error()));
        if (!*row) break;
        auto k = stmt->text(0);
        if (!k) return std::unexpected(db_error(k.error()));
        auto ms = stmt->integer(1);
        if (!ms) return std::unexpected(db_error(ms.error()));
        // The separate flag marks the first row, since an empty key is a valid group and equals
        // the initial `current`.
        if (!have || *k != current) {
            flush();
            current = std::move(*k);
            values.clear();
            have = true;
        }
        // Negative times count as 0, as in the roll-up's figures. They sort first, so the list
        // stays in order.
        values.push_back(*ms < 0 ? 0 : static_cast<std::uint64_t>(*ms));
    }
    // The last group has no following key to close it.
    flush();
    return out;
}

// Whether a proxy row and a session row may concern the same model. Names compare without regard
// to case, and 'unknown' on either side matches anything. For Codex sessions the model requested
// through the proxy may match instead, provided it is neither blank nor 'unknown'. The outer
// parentheses let callers join it with AND.
std::string model_match_sql(std::string_view pm, std::string_view sm, std::string_view sa, std::string_view sds,
                            std::string_view prm) {
    return fmt::format("(LOWER({pm}) = LOWER({sm}) OR LOWER({pm}) = 'unknown' OR LOWER({sm}) = 'unknown' OR "
                       "({sa} = 'codex' AND {sds} = 'codex_session' AND NULLIF(TRIM({prm}), '') IS NOT NULL AND "
                       "LOWER(TRIM({prm})) <> 'unknown' AND LOWER(TRIM({prm})) = LOWER(TRIM({sm}))))",
                       fmt::arg("pm", pm), fmt::arg("sm", sm), fmt::arg("sa", sa), fmt::arg("sds", sds),
                       fmt::arg("prm", prm));
}

// True for rows that count: those not from the three listed sessions, and those without a
// successful proxy twin. Token counts must agree, except that a session without cache creation is
// accepted for Codex and Gemini, and a Codex session also matches a proxy row with no creation and
// semantics 0. A claude session may match a claude-desktop proxy row, but not the reverse. An
// alias is required, and not proxy_dedup: in the subquery a bare column name would mean the proxy
// row's own column.
std::string build_dedup_condition_sql(std::string_view a) {
    const std::string ds = data_source_sql(a);
    const std::string pds = data_source_sql("proxy_dedup");
    const auto c = [&](std::string_view column) { return qualified_column(a, column); };
    return fmt::format(
        "NOT ({ds} IN ('session_log', 'codex_session', 'gemini_session') AND EXISTS (SELECT 1 FROM proxy_request_logs "
        "proxy_dedup WHERE {pds} = 'proxy' AND proxy_dedup.app_type IN ({app}, CASE WHEN {app} = 'claude' THEN "
        "'claude-desktop' ELSE {app} END) AND proxy_dedup.status_code >= 200 AND proxy_dedup.status_code < 300 AND "
        "proxy_dedup.input_tokens = {in} AND proxy_dedup.output_tokens = {out} AND proxy_dedup.cache_read_tokens = "
        "{cr} "
        "AND (proxy_dedup.cache_creation_tokens = {cc} OR ({cc} = 0 AND {ds} IN ('codex_session', 'gemini_session')) "
        "OR "
        "(proxy_dedup.cache_creation_tokens = 0 AND proxy_dedup.input_token_semantics = 0 AND {ds} = 'codex_session')) "
        "AND proxy_dedup.created_at BETWEEN {at} - 600 AND {at} + 600 AND {match}))",
        fmt::arg("ds", ds), fmt::arg("pds", pds), fmt::arg("app", c("app_type")), fmt::arg("in", c("input_tokens")),
        fmt::arg("out", c("output_tokens")), fmt::arg("cr", c("cache_read_tokens")),
        fmt::arg("cc", c("cache_creation_tokens")), fmt::arg("at", c("created_at")),
        fmt::arg("match",
                 model_match_sql("proxy_dedup.model", c("model"), c("app_type"), ds, "proxy_dedup.request_model")));
}

// The condition as a value, 1 for a row that counts and 0 for a repeated one.
std::string build_dedup_key_sql(std::string_view alias) { return "(" + build_dedup_condition_sql(alias) + ")"; }

// Counts successful proxy rows and session rows in the range, widened by 600 seconds on both sides
// because a twin may lie just outside it, and lets session_dedup_filter_for_counts choose the
// filter.
Result<std::string> build_session_dedup_filter(Connection& conn, std::string_view alias,
                                               std::optional<std::int64_t> start_date,
                                               std::optional<std::int64_t> end_date) {
    const std::int64_t lo = start_date ? saturating_add(*start_date, -600) : -4611686018427387904LL;
    const std::int64_t hi = end_date ? saturating_add(*end_date, 600) : 4611686018427387903LL;
    const std::string cds = data_source_sql("c");
    const std::string probe = fmt::format(
        "SELECT COALESCE(SUM(CASE WHEN {0} = 'proxy' AND c.status_code >= 200 AND c.status_code < 300 THEN 1 ELSE 0 "
        "END), 0), COALESCE(SUM(CASE WHEN {0} IN ('session_log', 'codex_session', 'gemini_session', "
        "'opencode_session') THEN 1 ELSE 0 END), 0) FROM proxy_request_logs c WHERE c.created_at BETWEEN ?1 AND ?2",
        cds);
    auto stmt = conn.prepare(probe);
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    if (auto b = stmt->bind_all(lo, hi); !b) return std::unexpected(db_error(b.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error(row.error()));
    const std::int64_t proxy_rows = *row ? stmt->integer_or_zero(0) : 0;
    const std::int64_t session_rows = *row ? stmt->integer_or_zero(1) : 0;
    return session_dedup_filter_for_counts(alias, start_date, end_date, proxy_rows, session_rows);
}

namespace {

// The match of a session row (alias `s`) with a proxy row dedup_p under the set rule; both
// forms of the set exclusion are written from it, so they cannot drift apart.
std::string set_twin_match_sql(std::string_view s) {
    // The rule seen from the proxy side, so the app folding is turned round: a claude-desktop
    // proxy row accepts sessions of claude-desktop and claude, the same pairs as in
    // build_dedup_condition_sql. It differs by also taking in opencode_session.
    const auto c = [&](std::string_view column) { return qualified_column(s, column); };
    const std::string sds = data_source_sql(s);
    return fmt::format(
        "{app} IN (dedup_p.app_type, CASE WHEN dedup_p.app_type = 'claude-desktop' THEN 'claude' ELSE "
        "dedup_p.app_type END) AND {sds} IN ('session_log', 'codex_session', 'gemini_session', 'opencode_session') AND "
        "{in} = dedup_p.input_tokens AND {out} = dedup_p.output_tokens AND "
        "{cr} = dedup_p.cache_read_tokens AND {at} BETWEEN dedup_p.created_at - 600 "
        "AND dedup_p.created_at + 600 AND (dedup_p.cache_creation_tokens = {cc} OR "
        "({cc} = 0 AND {sds} IN ('codex_session', 'gemini_session', 'opencode_session')) OR "
        "(dedup_p.cache_creation_tokens = 0 AND dedup_p.input_token_semantics = 0 AND {sds} = 'codex_session')) AND "
        "{match}",
        fmt::arg("app", c("app_type")), fmt::arg("sds", sds), fmt::arg("in", c("input_tokens")),
        fmt::arg("out", c("output_tokens")), fmt::arg("cr", c("cache_read_tokens")), fmt::arg("at", c("created_at")),
        fmt::arg("cc", c("cache_creation_tokens")),
        fmt::arg("match", model_match_sql("dedup_p.model", c("model"), c("app_type"), sds, "dedup_p.request_model")));
}

// The proxy side of that match: a successful proxy row of the window.
std::string set_twin_proxy_sql(std::int64_t lo, std::int64_t hi) {
    // The bounds are written as numbers, so no placeholder is added to the caller's statement.
    // They must already include the 600 seconds on either side.
    return fmt::format("{} = 'proxy' AND dedup_p.status_code >= 200 AND dedup_p.status_code < 300 AND "
                       "dedup_p.created_at BETWEEN {} AND {}",
                       data_source_sql("dedup_p"), lo, hi);
}

} // namespace

// Chooses the filter for a given balance of rows. With either count at 0 no twin can exist and
// every row passes. Fewer sessions than proxy rows, say 3 against 10, are checked one by one;
// otherwise, ties included, the set of twins is worked out once from the proxy side. The two forms
// treat opencode_session differently, which the roll-up's twin class 2 records, so the counts
// affect the result and not speed alone.
std::string session_dedup_filter_for_counts(std::string_view alias, std::optional<std::int64_t> start_date,
                                            std::optional<std::int64_t> end_date, std::int64_t proxy_rows,
                                            std::int64_t session_rows) {
    const std::int64_t lo = start_date ? saturating_add(*start_date, -600) : -4611686018427387904LL;
    const std::int64_t hi = end_date ? saturating_add(*end_date, 600) : 4611686018427387903LL;
    if (proxy_rows == 0 || session_rows == 0) return std::string("1 = 1");
    if (session_rows < proxy_rows) return build_dedup_condition_sql(alias);
    // A rowid is not NULL, so NOT IN cannot turn unknown for all rows, as it would with a NULL in
    // the list.
    return fmt::format(
        "{} NOT IN (SELECT dedup_s.rowid FROM proxy_request_logs dedup_p JOIN proxy_request_logs dedup_s "
        "ON {} WHERE {})",
        qualified_column(alias, "rowid"), set_twin_match_sql("dedup_s"), set_twin_proxy_sql(lo, hi));
}

// The set rule asked of one row at a time, opencode_session included, for a caller that needs the
// set form's answer without building the whole set. The alias must be given and must not be
// dedup_p, which names the proxy row inside the subquery.
std::string session_set_exclusion_per_row_sql(std::string_view alias, std::optional<std::int64_t> start_date,
                                              std::optional<std::int64_t> end_date) {
    const std::int64_t lo = start_date ? saturating_add(*start_date, -600) : -4611686018427387904LL;
    const std::int64_t hi = end_date ? saturating_add(*end_date, 600) : 4611686018427387903LL;
    return fmt::format("NOT ({} IN ('session_log', 'codex_session', 'gemini_session', 'opencode_session') AND EXISTS "
                       "(SELECT 1 FROM proxy_request_logs dedup_p WHERE {} AND {}))",
                       data_source_sql(alias), set_twin_proxy_sql(lo, hi), set_twin_match_sql(alias));
}

// Six decimals, with infinities and NaN shown as zero. A tiny negative such as -0.0000001 rounds
// to "-0.000000", and its sign is dropped.
std::string format_cost_real(double value) {
    if (!std::isfinite(value)) return "0.000000";
    std::string s = fmt::format("{:.6f}", value);
    if (s == "-0.000000") s = "0.000000";
    return s;
}

} // namespace quvix::database
