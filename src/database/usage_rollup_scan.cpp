/*
 * Sums the usage rows of a run of hours into quarter, hour and minute totals, and marks
 * session-log rows that repeat a request already recorded by the proxy (their "twin"). sum_span
 * reads the rows with one range scan and sum_span_rows one rowid at a time; both hand a step
 * function to sum_rows, which drives a SpanScan. For each row plain_row is tried first, and
 * figures_row takes over when a value has an unexpected type or size. Proxy and other rows go
 * straight into the sums, while session rows wait until reading ends, since a twin may come later.
 * Then the order is fixed: drop_impossible_twins sorts the candidates, settle_sessions classes and
 * adds the waiting rows, and roll_up empties the tables into the result.
 */
#include "database/usage_rollup_scan.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <tuple>

#include <sqlite3.h>

#include "database/database.h"
#include "database/request_cost.h"
#include "database/usage_rollup_parts.h"

namespace quvix::database::rollup_detail {

namespace {

// The figures of `f` but its first-token times, added to `into`: for the sums keyed by app
// alone, which keep no first-token times.
void add_counts(RollupFigures& into, const RollupFigures& f) {
    // A figure added to RollupFigures reaches the app sums only if it has a line here as well.
    into.requests += f.requests;
    into.successes += f.successes;
    into.cost.units += f.cost.units;
    into.billed_input += f.billed_input;
    into.output += f.output;
    into.cache_creation += f.cache_creation;
    into.cache_read += f.cache_read;
    into.latency += f.latency;
    into.speed_output += f.speed_output;
    into.speed_generation += f.speed_generation;
    into.est_speed_output += f.est_speed_output;
    into.est_speed_duration += f.est_speed_duration;
    into.probe_proxy += f.probe_proxy;
    into.probe_session += f.probe_session;
}

// A successful proxy row, as the twin rules see it.
struct TwinCandidate {
    // Texts are held as pointers and compared by address, so they must all come from the same
    // TextCache as the session rows and agree with the pointers in TwinTexts.
    std::int64_t input, output, cache_read, created_at, cache_creation, semantics;
    const std::string *app, *model_lower, *request_model_lower; // the last null without a request model
};
// Orders by the three counts and then by time, so candidates with equal counts lie side by side in
// time order. The sort and the binary search must both use this order.
bool candidate_before(const TwinCandidate& a, const TwinCandidate& b) {
    return std::tie(a.input, a.output, a.cache_read, a.created_at) <
           std::tie(b.input, b.output, b.cache_read, b.created_at);
}

// The source decides both which cache-creation differences twin_matches tolerates and which twin
// class a match gives.
enum class SessionSource { session_log, codex, gemini, opencode };

// A session-log row whose twin class is settled once every candidate is known.
struct SessionRow {
    std::int64_t rowid, created_at, input, output, cache_read, cache_creation;
    SessionSource source;
    const std::string *app_type, *model_lower, *model_trimmed_lower;
    // key.twin is 0 while the row waits; settle_sessions sets it before the row is added.
    SumKey key;            // at = created_at
    RollupFigures figures; // without first-token times: those follow
    std::uint64_t first_token;
    bool measured_first_token, estimated_first_token;
};

// Checks only what the search in twin_class_of leaves open: app, cache creation and model. The
// three counts and the time window have been compared by then.
bool twin_matches(const SessionRow& s, const TwinCandidate& p, const TwinTexts& t) {
    // The exception runs one way: a claude session row may match a claude_desktop proxy row, but a
    // claude_desktop session row needs a proxy row of its own app.
    if (p.app != s.app_type && !(s.app_type == t.claude && p.app == t.claude_desktop)) return false;
    // Equal cache creation passes for each source. A session count of 0 also passes for opencode,
    // codex and gemini: 0 against a proxy's 500 fits for codex but not for session_log. For codex
    // alone, a proxy count of 0 with semantics 0 passes too, whatever the session row says.
    const bool cache_ok =
        s.source == SessionSource::opencode
            ? p.cache_creation == s.cache_creation || s.cache_creation == 0
            : p.cache_creation == s.cache_creation ||
                  (s.cache_creation == 0 && (s.source == SessionSource::codex || s.source == SessionSource::gemini)) ||
                  (p.cache_creation == 0 && p.semantics == 0 && s.source == SessionSource::codex);
    if (!cache_ok) return false;
    // An unknown model on either side matches any model, so only the counts, app, cache creation
    // and time then decide.
    if (p.model_lower == s.model_lower || p.model_lower == t.unknown || s.model_lower == t.unknown) return true;
    // A codex row gets a second chance: its trimmed, lowercased model may equal the model the
    // proxy was asked for, even when the proxy recorded another one. The null test comes first
    // because a missing or blank request model is kept as null.
    return s.app_type == t.codex && s.source == SessionSource::codex && p.request_model_lower &&
           p.request_model_lower != t.unknown && p.request_model_lower == s.model_trimmed_lower;
}

// 1 or 2 when a candidate is the row's twin (the class the row's source gives), else 0.
int twin_class_of(const SessionRow& s, const std::vector<TwinCandidate>& sorted, const TwinTexts& t) {
    // The search starts at the first candidate with the same counts and a time no earlier than 600
    // seconds before the row. For created_at 10000 the window is 9400 to 10600, both ends
    // included. candidate_before reads only the first four fields, so the zeros and nulls after
    // them are never looked at.
    const TwinCandidate probe{s.input, s.output, s.cache_read, s.created_at - 600, 0, 0, nullptr, nullptr, nullptr};
    for (auto it = std::lower_bound(sorted.begin(), sorted.end(), probe, candidate_before); it != sorted.end(); ++it) {
        // Because of the sort order, the first candidate with other counts or a later time ends
        // the search. A candidate inside the window that fails twin_matches is only passed over,
        // as a later one may still fit.
        if (it->input != s.input || it->output != s.output || it->cache_read != s.cache_read ||
            it->created_at > s.created_at + 600)
            break;
        if (twin_matches(s, *it, t)) return s.source == SessionSource::opencode ? 2 : 1;
    }
    return 0;
}

// The match is exact. Any other text, "proxy" included, gives nullopt, and such a row is summed at
// once with twin class 0.
std::optional<SessionSource> session_source_of(std::string_view ds) {
    if (ds == "session_log") return SessionSource::session_log;
    if (ds == "codex_session") return SessionSource::codex;
    if (ds == "gemini_session") return SessionSource::gemini;
    if (ds == "opencode_session") return SessionSource::opencode;
    return std::nullopt;
}

// The text is fetched before its length, because a conversion to text can change the byte count.
// The view points into SQLite's memory and ends with the statement's next step or reset. SQL NULL
// gives an empty view, so a caller that must tell NULL from an empty text checks the type.
std::string_view column_text(sqlite3_stmt* st, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))) : std::string_view();
}
std::string_view value_text(sqlite3_value* v) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

// The positions of kRawSumColumns.
enum RawSumColumn : int {
    // plain_row reads its columns by these numbers, so a column moved in the SELECT list has to
    // move here too.
    raw_at,
    raw_app,
    raw_provider,
    raw_model,
    raw_pricing_model,
    raw_request_model,
    raw_status,
    raw_cost,
    raw_input,
    raw_output,
    raw_cache_read,
    raw_cache_creation,
    raw_semantics,
    raw_latency,
    raw_first_token,
    raw_data_source,
    raw_rowid,
    // The number of columns, not a column: it sizes the value array in plain_row and must stay
    // last.
    raw_columns
};
// Even three such numbers, as in input - cache_read - cache_creation, stay below 3 * 2^61 and so
// within a signed 64-bit integer.
constexpr std::int64_t kPlainNumber = std::int64_t{1} << 61; // sums and differences of two stay exact

// One span's scan: the rows read one by one into the sums, the session rows held back until
// every proxy row that could be their twin is known.
class SpanScan {
  public:
    // The statements and references are borrowed: they must outlive the scan, and sum_rows does
    // the stepping.
    SpanScan(sqlite3_stmt* raw, sqlite3_stmt* figures, TextCache& texts, const TwinTexts& t, std::int64_t lo,
             std::int64_t hi)
        : raw(raw), st(figures), texts(texts), t(t), lo(lo), hi(hi) {}

    // The row of `raw` from its plain values; false when one is of another kind, and the
    // row's figures are then asked of SQLite (figures_row).
    bool plain_row() {
        // Each column's value is looked up once: every sqlite3_column_* call looks it up again
        // and checks the connection for a failed allocation (this reader's connection is used
        // on this thread alone).
        sqlite3_value* col[raw_columns];
        for (int i = 0; i < raw_columns; ++i) col[i] = sqlite3_column_value(raw, i);
        const auto type = [&](int i) { return sqlite3_value_type(col[i]); };
        const auto text = [&](int i) { return value_text(col[i]); };
        // Refuses NULL, real numbers and text as well as integers of 2^61 or more in size, so
        // later arithmetic needs no overflow checks.
        const auto number = [&](int i, std::int64_t& v) {
            if (type(i) != SQLITE_INTEGER) return false;
            v = sqlite3_value_int64(col[i]);
            return v > -kPlainNumber && v < kPlainNumber;
        };
        std::int64_t at, status, input, output, cache_read, cache_creation, semantics, latency, first_token = 0;
        // Every return of false comes before the row touches the candidates, sessions or sums.
        // figures_row can therefore take the same row from the start without counting it twice.
        if (!number(raw_at, at) || at <= -kSaneTime || at >= kSaneTime || !number(raw_status, status) ||
            !number(raw_input, input) || !number(raw_output, output) || !number(raw_cache_read, cache_read) ||
            !number(raw_cache_creation, cache_creation) || !number(raw_semantics, semantics) ||
            !number(raw_latency, latency))
            return false;
        // A NULL first-token time is allowed and differs from a stored 0: only the stored 0 counts
        // as a time.
        const bool has_first_token = type(raw_first_token) != SQLITE_NULL;
        if (has_first_token && !number(raw_first_token, first_token)) return false;
        if (type(raw_app) != SQLITE_TEXT || type(raw_provider) != SQLITE_TEXT || type(raw_model) != SQLITE_TEXT)
            return false;
        const int pricing_type = type(raw_pricing_model), request_type = type(raw_request_model);
        const int ds_type = type(raw_data_source), cost_type = type(raw_cost);
        if ((pricing_type != SQLITE_TEXT && pricing_type != SQLITE_NULL) ||
            (request_type != SQLITE_TEXT && request_type != SQLITE_NULL) ||
            (ds_type != SQLITE_TEXT && ds_type != SQLITE_NULL) || cost_type == SQLITE_BLOB)
            return false;
        // COALESCE(l.data_source, 'proxy')
        const std::string_view ds = ds_type == SQLITE_NULL ? std::string_view("proxy") : text(raw_data_source);
        // Only NULL turns into "proxy". An empty data source is neither proxy nor session, so its
        // row is summed without a twin check.
        const bool proxy = ds == "proxy";
        const bool success = status >= 200 && status < 300;
        const std::string* app = texts.get(text(raw_app));
        // Candidates are gathered before the span test below, because a proxy row just outside the
        // span can be the twin of a session row inside it.
        if (proxy && success) {
            TwinCandidate c{input,          output,    cache_read, at,
                            cache_creation, semantics, app,        texts.folded(texts.get(text(raw_model))).first,
                            nullptr};
            if (request_type == SQLITE_TEXT) {
                const auto* request_trimmed = texts.folded(texts.get(text(raw_request_model))).second;
                // A blank request model leaves the pointer null, so that it can never match.
                if (!request_trimmed->empty()) c.request_model_lower = request_trimmed;
            }
            // Once exotic is set SQLite settles all the session rows, and further candidates would
            // go unread.
            if (!exotic) candidates.push_back(c);
        }
        // Rows from the 600-second margins stop here. With lo = 36000, a proxy row at 35700 may
        // serve as a twin but is not summed.
        if (at < lo || at > hi) return true;
        // COALESCE(NULLIF(l.pricing_model, ''), l.model)
        const std::string_view pricing = text(raw_pricing_model);
        const std::string* model_key =
            texts.get(pricing_type == SQLITE_TEXT && !pricing.empty() ? pricing : text(raw_model));
        SumKey key{at, app, texts.get(text(raw_provider)), model_key, 0};
        RollupFigures f;
        f.requests = 1;
        f.successes = success ? 1 : 0;
        // CAST(l.total_cost_usd AS REAL): SQLite converts a text the same way for both.
        f.cost.add_real(cost_type == SQLITE_NULL ? 0.0 : sqlite3_value_double(col[raw_cost]));
        // billed_input_sql
        const bool cache_in_input = app_counts_cache_in_input(*app);
        // With input 1000, cache_read 300 and cache_creation 200, an app that counts cache in its
        // input is billed 500 under semantics 1 and 700 under semantics 0; semantics 2 keeps 1000.
        // Where the cache counts exceed the input, it is left whole, so the subtraction never goes
        // below zero.
        if (semantics == 2)
            f.billed_input = input;
        else if (cache_in_input && semantics == 1 && input >= cache_read + cache_creation)
            f.billed_input = input - cache_read - cache_creation;
        else if (cache_in_input && semantics == 0 && input >= cache_read)
            f.billed_input = input - cache_read;
        else
            f.billed_input = input;
        f.output = output;
        f.cache_creation = cache_creation;
        f.cache_read = cache_read;
        f.latency = latency;
        // measured_speed_sql, estimated_speed_sql
        if (proxy && has_first_token && output >= 100 && latency - first_token >= 100) {
            // Output and time are set together or not at all, so the two sums always cover the
            // same rows. Output 500 with latency 6000 and first token 1000 adds 500 and 5000;
            // output 99 adds nothing to either.
            f.speed_output = output;
            f.speed_generation = latency - first_token;
        }
        // Rows from outside the proxy are measured over their whole latency, with higher limits
        // than the proxy rows have.
        if (!proxy && output >= 200 && latency >= 1000) {
            f.est_speed_output = output;
            f.est_speed_duration = latency;
        }
        f.probe_proxy = proxy && success ? 1 : 0;
        const auto source = session_source_of(ds);
        f.probe_session = source ? 1 : 0;
        // measured_first_token_sql, estimated_first_token_sql; MAX(COALESCE(l.first_token_ms, 0), 0)
        const bool measured = proxy && has_first_token && success, estimated = !proxy && has_first_token;
        // A negative time becomes 0 before the cast; cast directly, -5 would turn into a huge
        // unsigned number.
        const auto ft_value = static_cast<std::uint64_t>(std::max<std::int64_t>(first_token, 0));
        // Only a session row can have a twin, so the others need not wait.
        if (!source) {
            add(key, f, ft_value, measured, estimated);
            return true;
        }
        SessionRow row{sqlite3_value_int64(col[raw_rowid]),
                       at,
                       input,
                       output,
                       cache_read,
                       cache_creation,
                       *source,
                       app,
                       nullptr,
                       nullptr,
                       key,
                       f,
                       ft_value,
                       measured,
                       estimated};
        // twin_matches compares these pointers, so they are filled in before the row joins the
        // list.
        std::tie(row.model_lower, row.model_trimmed_lower) = texts.folded(texts.get(text(raw_model)));
        sessions.push_back(std::move(row));
        return true;
    }

    // The row as figures_sql worked it out, for a row whose values plain_row does not read.
    void figures_row() {
        const std::int64_t at = sqlite3_column_int64(st, 0);
        // Whether l.created_at BETWEEN lo AND hi, for a value stored as a number of any kind.
        const int at_type = sqlite3_column_type(st, 0);
        // A real time is compared as a real number, not by its truncated value: with hi = 39599, a
        // time of 39599.5 lies outside although it truncates to 39599. A time of another type
        // counts as outside.
        const bool inside = at_type == SQLITE_INTEGER ? at >= lo && at <= hi
                            : at_type == SQLITE_FLOAT ? sqlite3_column_double(st, 0) >= static_cast<double>(lo) &&
                                                            sqlite3_column_double(st, 0) <= static_cast<double>(hi)
                                                      : false;
        // The type is read before the text, since a conversion to text may change what the type
        // call reports.
        const int ds_type = sqlite3_column_type(st, 22);
        const std::string_view ds = column_text(st, 22);
        // twin_class_of adds and subtracts 600 from the time, so the comparison is only done here
        // for integer times within these bounds.
        const bool sane_at = at_type == SQLITE_INTEGER && at > -kSaneTime && at < kSaneTime;
        if (ds_type == SQLITE_TEXT && ds == "proxy") {
            // Without an integer status it cannot be told here whether the row is a successful
            // proxy row, so the twin question goes to SQLite.
            if (!is_int(23)) {
                exotic = true;
            } else if (const std::int64_t status = sqlite3_column_int64(st, 23); status >= 200 && status < 300) {
                // Only a successful row can be a twin, so odd values in a failed one do not
                // matter. In a successful one, a single value of another type makes the whole span
                // use SQLite's comparisons.
                if (!sane_at || !is_int(24) || !is_int(25) || !is_int(26) || !is_int(27) || !is_int(28) ||
                    !is_text(1) || !is_text(29) || !(is_text(30) || sqlite3_column_type(st, 30) == SQLITE_NULL)) {
                    exotic = true;
                } else if (!exotic) {
                    TwinCandidate c{sqlite3_column_int64(st, 24),
                                    sqlite3_column_int64(st, 25),
                                    sqlite3_column_int64(st, 26),
                                    at,
                                    sqlite3_column_int64(st, 27),
                                    sqlite3_column_int64(st, 28),
                                    texts.get(column_text(st, 1)),
                                    texts.folded(texts.get(column_text(st, 29))).first,
                                    nullptr};
                    if (is_text(30)) {
                        const auto* request_trimmed = texts.folded(texts.get(column_text(st, 30))).second;
                        if (!request_trimmed->empty()) c.request_model_lower = request_trimmed;
                    }
                    candidates.push_back(c);
                }
            }
        } else if (ds_type != SQLITE_TEXT && ds_type != SQLITE_NULL) {
            exotic = true; // COALESCE keeps a number or blob; leave its comparisons to SQLite
        }
        // This comes after the candidate work, so a row in the margins can still supply a twin or
        // set exotic.
        if (!inside) return;
        SumKey key{at, texts.get(column_text(st, 1)), texts.get(column_text(st, 2)), texts.get(column_text(st, 3)), 0};
        RollupFigures f;
        f.requests = 1;
        f.successes = sqlite3_column_int64(st, 6);
        f.cost.add_real(sqlite3_column_type(st, 7) == SQLITE_NULL ? 0.0 : sqlite3_column_double(st, 7));
        f.billed_input = sqlite3_column_int64(st, 8);
        f.output = sqlite3_column_int64(st, 9);
        f.cache_creation = sqlite3_column_int64(st, 10);
        f.cache_read = sqlite3_column_int64(st, 11);
        f.latency = sqlite3_column_int64(st, 12);
        f.speed_output = sqlite3_column_int64(st, 13);
        f.speed_generation = sqlite3_column_int64(st, 14);
        f.est_speed_output = sqlite3_column_int64(st, 15);
        f.est_speed_duration = sqlite3_column_int64(st, 16);
        f.probe_proxy = sqlite3_column_int64(st, 17);
        f.probe_session = sqlite3_column_int64(st, 18);
        const auto first_token = static_cast<std::uint64_t>(sqlite3_column_int64(st, 21));
        const bool measured = sqlite3_column_int64(st, 19) != 0, estimated = sqlite3_column_int64(st, 20) != 0;
        // The type test keeps a number or blob from being matched by its text form.
        const auto source = ds_type == SQLITE_TEXT ? session_source_of(ds) : std::nullopt;
        if (!source) {
            add(key, f, first_token, measured, estimated);
            return;
        }
        SessionRow s{sqlite3_column_int64(st, 31),
                     at,
                     sqlite3_column_int64(st, 24),
                     sqlite3_column_int64(st, 25),
                     sqlite3_column_int64(st, 26),
                     sqlite3_column_int64(st, 27),
                     *source,
                     key.app,
                     nullptr,
                     nullptr,
                     key,
                     f,
                     first_token,
                     measured,
                     estimated};
        // The model pointers stay null in the first branch. That holds up because exotic is then
        // set, and settle_sessions looks the row up by rowid instead of calling twin_class_of.
        if (!sane_at || !is_int(24) || !is_int(25) || !is_int(26) || !is_int(27) || !is_text(1) || !is_text(29)) {
            exotic = true;
        } else {
            std::tie(s.model_lower, s.model_trimmed_lower) = texts.folded(texts.get(column_text(st, 29)));
        }
        sessions.push_back(std::move(s));
    }

    // Only a proxy row with a session row's three counts can be its twin: the others are
    // dropped by a filter of the session rows' counts before the sort (which cost more than
    // the rest of a piece's own work where proxy rows are many).
    void drop_impossible_twins() {
        // At least 16 bits for each session row, rounded up to a power of two so that bits - 1
        // works as a mask: 100 rows ask for 1600 and get 2048 bits, or 32 words. Few or no rows
        // still get 64.
        const std::size_t bits = std::bit_ceil(std::max<std::size_t>(64, sessions.size() * 16));
        std::vector<std::uint64_t> counts_seen(bits / 64, 0);
        // Equal counts always give the same bit, so no real twin is dropped. Different counts may
        // share a bit, which only keeps a needless candidate that twin_class_of turns down by
        // exact comparison. The unsigned casts make the multiplications wrap instead of
        // overflowing.
        const auto bit_of = [&](std::int64_t input, std::int64_t output, std::int64_t cache_read) {
            std::uint64_t h = static_cast<std::uint64_t>(input) * 0x9E3779B97F4A7C15ull;
            h = (h ^ static_cast<std::uint64_t>(output)) * 0xff51afd7ed558ccdull;
            h = (h ^ static_cast<std::uint64_t>(cache_read)) * 0xc4ceb9fe1a85ec53ull;
            // The shift mixes high bits into the low ones, which are all the mask keeps.
            return (h ^ (h >> 31)) & (bits - 1);
        };
        for (const SessionRow& s : sessions) {
            const std::uint64_t b = bit_of(s.input, s.output, s.cache_read);
            // Bit 130, for example, is bit 2 of word 2.
            counts_seen[b / 64] |= std::uint64_t{1} << (b % 64);
        }
        std::erase_if(candidates, [&](const TwinCandidate& c) {
            const std::uint64_t b = bit_of(c.input, c.output, c.cache_read);
            return (counts_seen[b / 64] & (std::uint64_t{1} << (b % 64))) == 0;
        });
        // twin_class_of searches by halves and relies on this sort.
        std::sort(candidates.begin(), candidates.end(), candidate_before);
    }

    // Each session row's twin class (from the candidates, or asked of SQLite when a value
    // was of a kind the rules here do not compare), then its figures into the sums.
    Result<void> settle_sessions(Statement& twin_sql) {
        // Must run after the last row is read, and once only, since it is what adds the waiting
        // rows to the sums.
        for (SessionRow& s : sessions) {
            if (exotic) {
                // A statement that has been stepped must be reset before it takes a new binding.
                twin_sql.reset();
                if (auto r = twin_sql.bind(1, s.rowid); !r) return std::unexpected(db_error(r.error()));
                auto row = twin_sql.step();
                if (!row) return std::unexpected(db_error(row.error()));
                // No row found means no twin, class 0.
                s.key.twin = *row ? static_cast<int>(twin_sql.integer_or_zero(0)) : 0;
            } else {
                s.key.twin = twin_class_of(s, candidates, t);
            }
            add(s.key, s.figures, s.first_token, s.measured_first_token, s.estimated_first_token);
        }
        return {};
    }

    // The quarter and minute sums, and the hour and app-wide sums rolled up from them.
    SpanSums roll_up() && {
        // Callable only on an expiring scan, because the tables are moved out and the scan is of
        // no use afterwards.
        SpanSums out;
        out.quarters = std::move(quarters).sorted();
        out.app_minutes = std::move(minutes).sorted();
        SumTable hours, app_quarters, app_hours;
        // The wider sums are built from the finished quarters rather than from the rows, so the
        // two cannot disagree. Quarters 40 to 43 all fall into hour 10.
        for (const SumEntry& e : out.quarters) {
            hours.at({floor_div(e.key.at, 4), e.key.app, e.key.provider, e.key.model, e.key.twin}).add(e.figures);
            // The shared empty text stands in for provider and model, so all of an app's entries
            // for that time meet under one key. The twin class stays in the key, which keeps
            // repeated requests separable.
            add_counts(app_quarters.at({e.key.at, e.key.app, t.empty, t.empty, e.key.twin}), e.figures);
            add_counts(app_hours.at({floor_div(e.key.at, 4), e.key.app, t.empty, t.empty, e.key.twin}), e.figures);
        }
        out.hours = std::move(hours).sorted();
        out.app_quarters = std::move(app_quarters).sorted();
        out.app_hours = std::move(app_hours).sorted();
        return out;
    }

    // Set by figures_row and never cleared: one such value anywhere in the span or its margins
    // sends all its session rows to SQLite, including those already waiting.
    bool exotic = false; // a value whose comparisons are left to SQLite
    std::vector<SessionRow> sessions;

  private:
    // A row's figures, its first-token time apart (so that a row costs no allocation).
    void add(const SumKey& key, const RollupFigures& f, std::uint64_t first_token, bool measured, bool estimated) {
        // The key comes in with a time in seconds and is turned into a quarter number here and a
        // minute number below.
        RollupFigures& q = quarters.at({floor_div(key.at, kQuarter), key.app, key.provider, key.model, key.twin});
        q.add(f);
        // A row with neither flag leaves no time behind, so these lists can be shorter than the
        // request count.
        if (measured) q.ft_measured.push_back(first_token);
        if (estimated) q.ft_estimated.push_back(first_token);
        add_counts(minutes.at({floor_div(key.at, 60), key.app, t.empty, t.empty, key.twin}), f);
    }
    // Both helpers look at the figures statement, not at raw, so they only make sense inside
    // figures_row.
    bool is_int(int i) const { return sqlite3_column_type(st, i) == SQLITE_INTEGER; }
    bool is_text(int i) const { return sqlite3_column_type(st, i) == SQLITE_TEXT; }

    sqlite3_stmt* raw;
    // Stands on the current row only after plain_row has refused it and sum_rows has looked it up.
    sqlite3_stmt* st;
    TextCache& texts;
    const TwinTexts& t;
    std::int64_t lo, hi;
    // Filled by add alone and emptied by roll_up.
    SumTable quarters, minutes;
    std::vector<TwinCandidate> candidates;
};

} // namespace

namespace {

// The rows `next` steps `raw` to (kRawSumColumns) summed into the span of [lo, hi].
template <class Next>
Result<SpanSums> sum_rows(sqlite3_stmt* raw, Statement& figures_sql, Statement& twin_sql, TextCache& texts,
                          const TwinTexts& t, std::int64_t lo, std::int64_t hi, Next next) {
    // The scan keeps the raw statement handles, while this function does the stepping through next
    // and figures_sql.
    SpanScan span(raw, figures_sql.raw(), texts, t, lo, hi);
    while (true) {
        auto more = next();
        if (!more) return std::unexpected(db_error(more.error()));
        if (!*more) break;
        // plain_row has done everything for the row when it returns true; the lookup by rowid
        // below is the slower way, kept for the rows it refuses.
        if (span.plain_row()) continue;
        figures_sql.reset();
        if (auto r = figures_sql.bind(1, std::int64_t{sqlite3_column_int64(raw, raw_rowid)}); !r)
            return std::unexpected(db_error(r.error()));
        auto found = figures_sql.step();
        if (!found) return std::unexpected(db_error(found.error()));
        if (*found) span.figures_row();
    }
    // With exotic set the candidate list may lack rows and is not consulted, so filtering and
    // sorting it would be wasted. Without session rows nothing would search it.
    if (!span.exotic && !span.sessions.empty()) span.drop_impossible_twins();
    // Session rows are missing from the sums until this has run, so it has to come before the
    // roll-up.
    TRY_VOID(span.settle_sessions(twin_sql));
    return std::move(span).roll_up();
}

} // namespace

Result<SpanSums> sum_span(Statement& scan, Statement& figures_sql, Statement& twin_sql, TextCache& texts,
                          const TwinTexts& t, std::int64_t ha, std::int64_t hb) {
    // Both hours are included: ha = 10 and hb = 11 give 36000 to 43199.
    const std::int64_t lo = ha * 3600, hi = hb * 3600 + 3599;
    scan.reset();
    // The margin on both sides equals the 600-second window in twin_class_of. If it were smaller,
    // session rows near the edges of the span would lose their twins; the two must change
    // together.
    if (auto r = scan.bind(1, lo - 600); !r) return std::unexpected(db_error(r.error()));
    if (auto r = scan.bind(2, hi + 600); !r) return std::unexpected(db_error(r.error()));
    return sum_rows(scan.raw(), figures_sql, twin_sql, texts, t, lo, hi, [&] { return scan.step(); });
}

// rows must be in ascending time order, since both ends of the range are found by binary search.
Result<SpanSums> sum_span_rows(Statement& by_rowid, Statement& figures_sql, Statement& twin_sql, TextCache& texts,
                               const TwinTexts& t, std::int64_t ha, std::int64_t hb, std::span<const RowTime> rows,
                               bool newest_first) {
    const std::int64_t lo = ha * 3600, hi = hb * 3600 + 3599;
    // The rows the time index gives for created_at BETWEEN lo - 600 AND hi + 600: by time, then
    // by rowid, the other way round when read from the late end.
    const auto before = [](const RowTime& row, std::int64_t at) { return row.at < at; };
    // upper_bound passes the value first and the element second, the reverse of lower_bound, hence
    // a second comparison.
    const auto after = [](std::int64_t at, const RowTime& row) { return at < row.at; };
    const auto first = std::lower_bound(rows.begin(), rows.end(), lo - 600, before);
    const auto last = std::upper_bound(first, rows.end(), hi + 600, after);
    // last points past the final row in range, so an empty range gives 0 and the first call below
    // reports the end.
    const auto count = static_cast<std::size_t>(last - first);
    std::size_t done = 0;
    // Plays the part of scan.step(): true with by_rowid standing on a row, false at the end.
    // Errors go back as they are, and sum_rows converts them.
    return sum_rows(by_rowid.raw(), figures_sql, twin_sql, texts, t, lo, hi, [&]() -> SqlResult<bool> {
        if (done == count) return false;
        // With 5 rows read newest first, done = 0 picks index 4 and done = 4 picks index 0.
        const RowTime& row = newest_first ? *(last - 1 - static_cast<std::ptrdiff_t>(done))
                                          : *(first + static_cast<std::ptrdiff_t>(done));
        ++done;
        by_rowid.reset();
        if (auto r = by_rowid.bind(1, row.rowid); !r) return std::unexpected(r.error());
        auto found = by_rowid.step();
        if (!found) return std::unexpected(found.error());
        // The rows were listed on this reader's own snapshot: each is there.
        if (!*found) return std::unexpected(SqlError{SQLITE_CORRUPT, "usage row missing from its snapshot"});
        return true;
    });
}

} // namespace quvix::database::rollup_detail
