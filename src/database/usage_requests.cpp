#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "database/database.h"
#include "database/request_cost.h"
#include "database/request_log_bulk.h"
#include "database/usage_backfill.h"
#include "database/usage_data_sources.h"
#include "database/usage_rollup.h"
#include "database/usage_sql.h"
#include "database/usage_stats.h"
#include "database/usage_stats_parts.h"

namespace quvix::database::usage_stats {

namespace {

using namespace stats_detail;
using database::db_error;

// The 26 columns of a shown request-log row (read by database::read_request_log_row).
std::string request_row_columns() {
    return fmt::format(
        "l.request_id, l.provider_id, {} AS provider_name, l.app_type, l.model, l.request_model, l.cost_multiplier, "
        "l.input_tokens, l.output_tokens, l.cache_read_tokens, l.cache_creation_tokens, l.input_cost_usd, "
        "l.output_cost_usd, l.cache_read_cost_usd, l.cache_creation_cost_usd, l.total_cost_usd, l.is_streaming, "
        "l.latency_ms, l.first_token_ms, l.duration_ms, l.status_code, l.error_message, l.created_at, l.data_source, "
        "l.pricing_model, l.input_token_semantics",
        database::provider_display_name_sql("p", "l"));
}

// The count of the last request-log page, reused while nothing can have changed it: same
// filters (the end bound may only move later over a stretch without rows), the same change
// counter of the connection, and at most a minute old.
struct RequestCountEntry {
    // The handle and its file: a later handle at the same address is another database.
    const database::DatabaseHandle* handle = nullptr;
    std::string db_path;
    std::optional<std::int64_t> end_date;
    std::string filter_key;
    std::chrono::steady_clock::time_point stored_at;
    std::int64_t change_counter = 0;
    std::uint32_t total = 0;
};

std::mutex& request_count_mutex() {
    static std::mutex m;
    return m;
}
std::optional<RequestCountEntry>& request_count_entry() {
    static std::optional<RequestCountEntry> e;
    return e;
}

std::string request_key_text(const std::optional<std::string>& v) {
    if (!v) return "None";
    return "Some(" + Json(*v).dump() + ")";
}
template <class T> std::string request_key_number(const std::optional<T>& v) {
    return v ? fmt::format("Some({})", *v) : std::string("None");
}

std::string request_filter_key(const LogFilters& f) {
    return fmt::format("{}|{}|{}|{}|{}", request_key_text(f.app_type), request_key_text(f.provider_name),
                       request_key_text(f.model), request_key_number(f.status_code), request_key_number(f.start_date));
}

Result<std::int64_t> request_total_changes(database::Connection& conn) {
    auto stmt = conn.prepare("SELECT total_changes()");
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error(row.error()));
    return *row ? stmt->integer_or_zero(0) : 0;
}

Result<bool> request_count_cache_hit(database::Connection& conn, const RequestCountEntry& e,
                                     const database::DatabaseHandle* handle, const std::string& key,
                                     const std::optional<std::int64_t>& end) {
    if (e.handle != handle || e.db_path != core::text::path_to_utf8(handle->path()) || e.filter_key != key)
        return false;
    if (TRY(request_total_changes(conn)) != e.change_counter) return false;
    if (std::chrono::steady_clock::now() - e.stored_at > std::chrono::seconds(60)) return false;
    if (!e.end_date && !end) return true;
    if (!e.end_date || !end) return false;
    if (*e.end_date == *end) return true;
    if (*e.end_date > *end) return false;
    // A later end bound: the count holds when no row lies between the two ends.
    return !TRY(database::request_log_rows_in_window(conn, *e.end_date, *end));
}

std::optional<double> limit_value(const Json& meta, std::string_view key) {
    if (!meta.is_object()) return std::nullopt;
    const auto it = meta.find(std::string(key));
    if (it == meta.end() || !it->is_string()) return std::nullopt;
    std::string_view text = it->get_ref<const std::string&>();
    // A number may carry a sign either way ("+5" is five); from_chars takes only the minus.
    if (text.starts_with('+') && text.size() > 1 && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    double value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

double limits_usage(database::Connection& conn, const std::string& sql, const std::string& provider_id,
                    const std::string& app_type) {
    auto stmt = conn.prepare(sql);
    if (!stmt || !stmt->bind_all(provider_id, app_type, provider_id, app_type)) return 0;
    auto row = stmt->step();
    if (!row || !*row) return 0;
    return stats_real(*stmt, 0);
}

// Time spans of at most kRequestSkipSpans ranges each, coarse to fine: a day (or more, for a
// long range), an hour, a quarter.
constexpr std::size_t kRequestSkipSpans = 256;
// A page this deep or deeper skips the newer rows by time instead of by offset (the sums of
// the spans cost about as much as passing over a thousand rows).
constexpr std::uint64_t kRequestSkipFrom = 1000;

std::int64_t request_floor_to(std::int64_t v, std::int64_t span) {
    const std::int64_t q = v / span;
    return (q * span > v ? q - 1 : q) * span;
}

// Rows of the page's order (newest first) at or after a time are exactly its first rows, so a
// deep page may leave out the newest spans whose rows the sums count wholly within the offset
// and skip only the rest by offset: each skipped row otherwise has its twin looked up (and its
// provider joined) only to be passed over, about half a second for the last page of 167k rows.
// The sums count exactly the rows the page's filters keep (the page's total is taken from
// them), per row, so the count of a span is the count of its rows on the page. Gives the
// bound (rows older than it) and the offset left, or nothing when no whole span fits.
Result<std::optional<std::pair<std::int64_t, std::uint64_t>>> request_page_skip(database::Connection& conn,
                                                                                const LogFilters& filters,
                                                                                database::RollupTwinMode mode,
                                                                                std::uint64_t offset) {
    std::int64_t lo = 0, hi = 0;
    {
        // Each bound on its own, so that both are read from the time index.
        auto stmt = conn.prepare(
            "SELECT CAST(a AS INTEGER), CAST(b AS INTEGER), typeof(a) IN ('integer', 'real') AND typeof(b) IN "
            "('integer', 'real') FROM (SELECT (SELECT MIN(created_at) FROM proxy_request_logs) AS a, (SELECT "
            "MAX(created_at) FROM proxy_request_logs) AS b)");
        if (!stmt) return std::unexpected(db_error(stmt.error()));
        auto row = stmt->step();
        if (!row) return std::unexpected(db_error(row.error()));
        // Times stored as text (sorted after every number) are left to the offset; a time with
        // a fraction lies within the second after its whole part.
        if (!*row || stmt->integer_or_zero(2) == 0) return std::optional<std::pair<std::int64_t, std::uint64_t>>{};
        lo = std::max(stmt->integer_or_zero(0), filters.start_date.value_or(std::numeric_limits<std::int64_t>::min()));
        hi =
            std::min(stmt->integer_or_zero(1) + 1, filters.end_date.value_or(std::numeric_limits<std::int64_t>::max()));
    }
    // Times far outside any clock are left to the offset as well (and keep the span sums in range).
    constexpr std::int64_t kFar = std::int64_t{1} << 60;
    if (lo >= hi || lo < -kFar || hi > kFar) return std::optional<std::pair<std::int64_t, std::uint64_t>>{};
    const database::RollupFilters rollup_filters{filters.app_type, filters.provider_name, filters.model};
    std::int64_t bound = hi + 1; // rows before it are not skipped yet
    std::uint64_t left = offset;
    const std::int64_t days = (hi - lo) / 86400 + 1;
    const std::int64_t first_span = 86400 * std::max<std::int64_t>(1, (days + kRequestSkipSpans - 1) /
                                                                          static_cast<std::int64_t>(kRequestSkipSpans));
    for (const std::int64_t span : {first_span, std::int64_t{86400}, std::int64_t{3600}, std::int64_t{900}}) {
        if (span > first_span) continue;
        // Spans aligned on multiples of their length (whole quarters for the sums), newest first.
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
        for (std::int64_t top = bound - 1; top >= lo && ranges.size() < kRequestSkipSpans;) {
            const std::int64_t from = std::max(lo, request_floor_to(top, span));
            ranges.emplace_back(from, top);
            top = from - 1;
        }
        if (ranges.empty()) break;
        const auto counts = TRY(database::usage_rollup_sum_ranges(conn, ranges, mode, rollup_filters, false));
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const std::int64_t n = counts[i].empty() ? 0 : counts[i].front().figures.requests;
            if (n < 0 || static_cast<std::uint64_t>(n) > left) break;
            left -= static_cast<std::uint64_t>(n);
            bound = ranges[i].first;
        }
    }
    if (bound > hi) return std::optional<std::pair<std::int64_t, std::uint64_t>>{};
    return std::optional{std::pair{bound, left}};
}

} // namespace

namespace {

bool request_index_present(database::Connection& conn, std::string_view index) {
    auto stmt = conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1");
    if (!stmt) return false;
    if (!stmt->bind(1, std::string(index))) return false;
    return stmt->step().value_or(false);
}

// The conditions a page's rows meet, their parameters in order: the first condition tells a
// row from its twins for the page; `count_dedup` does it for the count.
struct RequestPageConditions {
    std::string count_dedup;
    std::vector<std::string> conds;
    database::SqlParams params;
};

Result<RequestPageConditions> request_page_conditions(database::Connection& conn, const LogFilters& filters,
                                                      const std::optional<database::RollupTwinMode>& mode) {
    RequestPageConditions out;
    std::string page_dedup;
    if (!mode) {
        out.count_dedup = TRY(database::build_session_dedup_filter(conn, "l", filters.start_date, filters.end_date));
        page_dedup = out.count_dedup;
    } else if (*mode == database::RollupTwinMode::keep_all) {
        out.count_dedup = page_dedup = "1 = 1";
    } else if (*mode == database::RollupTwinMode::per_row) {
        out.count_dedup = page_dedup = database::build_dedup_condition_sql("l");
    } else {
        // Counts standing for "more session rows than proxy rows" choose the set form.
        out.count_dedup = database::session_dedup_filter_for_counts("l", filters.start_date, filters.end_date, 1, 1);
        page_dedup = database::session_set_exclusion_per_row_sql("l", filters.start_date, filters.end_date);
    }
    auto& conds = out.conds;
    auto& params = out.params;
    conds.push_back(page_dedup);
    if (filters.app_type) {
        conds.push_back(database::fold_app_type_sql("l") + " = ?");
        params.emplace_back(*filters.app_type);
    }
    database::push_provider_model_filters(conds, params, "l", "p", filters.provider_name, filters.model);
    if (filters.status_code) {
        conds.emplace_back("l.status_code = ?");
        params.emplace_back(std::int64_t{*filters.status_code});
    }
    if (filters.start_date) {
        conds.emplace_back("l.created_at >= ?");
        params.emplace_back(*filters.start_date);
    }
    if (filters.end_date) {
        conds.emplace_back("l.created_at <= ?");
        params.emplace_back(*filters.end_date);
    }
    return out;
}

// How many rows the filters match: from the sums where they serve, by counting otherwise.
Result<std::int64_t> count_request_rows(database::Connection& conn, const LogFilters& filters,
                                        const std::optional<database::RollupTwinMode>& mode,
                                        const RequestPageConditions& where) {
    std::int64_t count = 0;
    // The sums hold no status code; the time bounds are those the sums cover.
    if (mode && !filters.status_code) {
        const auto groups = TRY(database::usage_rollup_sum(
            conn, filters.start_date, filters.end_date, *mode,
            database::RollupFilters{filters.app_type, filters.provider_name, filters.model}, false));
        for (const auto& g : groups) count += g.figures.requests;
        return count;
    }
    std::vector<std::string> count_conds = where.conds;
    count_conds.front() = where.count_dedup;
    // Providers are joined on their key, so at most one matches a row: the count needs
    // them only to compare a display name.
    TRY_VOID(
        stats_each_row(conn,
                       fmt::format("SELECT COUNT(*) FROM proxy_request_logs l {} {}",
                                   filters.provider_name ? kRawProviderJoin : "", database::where_clause(count_conds)),
                       where.params, [&](const database::Statement& s) -> Result<void> {
                           count = stats_int(s, 0);
                           return {};
                       }));
    return count;
}

// The page's total. On the shared connection the count is kept for the next page of the same
// filters while the log did not change; on the reading connection it is counted afresh.
Result<std::uint32_t> request_page_total(database::DatabaseHandle& db, database::Connection& conn,
                                         const LogFilters& filters, const std::optional<database::RollupTwinMode>& mode,
                                         const RequestPageConditions& where, bool reader) {
    const auto clamp_total = [](std::int64_t count) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(count, 0, 0xFFFFFFFFLL));
    };
    if (reader) return clamp_total(TRY(count_request_rows(conn, filters, mode, where)));
    std::lock_guard cache_lock(request_count_mutex());
    auto& entry = request_count_entry();
    const std::string key = request_filter_key(filters);
    bool hit = false;
    if (entry) hit = TRY(request_count_cache_hit(conn, *entry, &db, key, filters.end_date));
    if (hit) return entry->total;
    const std::int64_t count = TRY(count_request_rows(conn, filters, mode, where));
    const std::int64_t changes = TRY(request_total_changes(conn));
    const std::uint32_t total = clamp_total(count);
    entry = RequestCountEntry{&db,  core::text::path_to_utf8(db.path()), filters.end_date,
                              key,  std::chrono::steady_clock::now(),    changes,
                              total};
    return total;
}

// The page's rows on `conn`, told from their twins by `mode` (the sums' twin rule; none when
// the sums cannot serve). On the handle's reading connection (`reader`) nothing is written and
// the count cache is neither read nor kept (its change counter is the shared connection's);
// nothing is returned there when a row of the page still needs its cost, which only the
// shared connection may store.
Result<std::optional<RequestLogPage>> request_page_read(database::DatabaseHandle& db, database::Connection& conn,
                                                        const LogFilters& filters, std::uint32_t page,
                                                        std::uint32_t page_size,
                                                        const std::optional<database::RollupTwinMode>& mode,
                                                        bool reader) {
    const RequestPageConditions where = TRY(request_page_conditions(conn, filters, mode));
    RequestLogPage out;
    out.page = page;
    out.page_size = page_size;
    out.total = TRY(request_page_total(db, conn, filters, mode, where, reader));

    std::uint64_t offset = std::uint64_t{page} * page_size;
    std::vector<std::string> row_conds = where.conds;
    database::SqlParams row_params = where.params;
    // The sums hold no status code; with one the newer rows are passed over one by one.
    if (mode && !filters.status_code && offset >= kRequestSkipFrom) {
        if (const auto skip = TRY(request_page_skip(conn, filters, *mode, offset))) {
            row_conds.emplace_back("l.created_at < ?");
            row_params.emplace_back(skip->first);
            offset = skip->second;
        }
    }
    // Without the time index (a first import builds it behind the sync) the page's rows are
    // chosen by their row ids first and read whole only then: a pass over the rows' times
    // instead of a sort of whole rows with their providers joined. Rows of one second then come
    // newest first, as the time index gives them.
    const std::string row_where = database::where_clause(row_conds);
    const std::string sql =
        request_index_present(conn, database::kRequestLogTimeIndex)
            ? fmt::format("SELECT {} FROM proxy_request_logs l {} {} ORDER BY l.created_at DESC LIMIT ? OFFSET ?",
                          request_row_columns(), kRawProviderJoin, row_where)
            : fmt::format("SELECT {} FROM proxy_request_logs l {} WHERE l.rowid IN (SELECT l.rowid FROM "
                          "proxy_request_logs l {} {} ORDER BY l.created_at DESC, l.rowid DESC LIMIT ? OFFSET ?) "
                          "ORDER BY l.created_at DESC, l.rowid DESC",
                          request_row_columns(), kRawProviderJoin, filters.provider_name ? kRawProviderJoin : "",
                          row_where);
    row_params.emplace_back(std::int64_t{page_size});
    row_params.emplace_back(static_cast<std::int64_t>(offset));
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    if (auto b = database::bind_params(*stmt, row_params); !b) return std::unexpected(db_error(b.error()));
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(db_error(row.error()));
        if (!*row) break;
        auto entry = database::read_request_log_row(*stmt);
        if (!entry) return std::unexpected(db_error(entry.error()));
        if (reader && database::request_cost_missing(*entry)) return std::optional<RequestLogPage>{};
        out.data.push_back(std::move(*entry));
    }
    stmt->reset();
    // Rows shown without a cost are priced now (and stored), one lookup per model name.
    if (!reader) {
        database::PriceLookupCache prices;
        for (auto& e : out.data) TRY(database::recompute_request_cost(conn, e, prices));
    }
    return std::optional<RequestLogPage>(std::move(out));
}

// The page from what is committed, on the handle's reading connection in one read
// transaction: for when another holds the shared connection (the index build behind a sync
// run holds it for a whole index). Only while the sums are up to date, and with twins to
// tell apart only once their look-up index is there; nothing otherwise, or on any failure:
// the caller then waits for the shared connection.
std::optional<RequestLogPage> request_page_from_reader(database::DatabaseHandle& db, const LogFilters& filters,
                                                       std::uint32_t page, std::uint32_t page_size) {
    auto reader = db.lock_reader();
    if (!reader) return std::nullopt;
    database::Connection& conn = reader->conn();
    database::Transaction snapshot(conn);
    if (!snapshot.begin_sql()) return std::nullopt;
    std::optional<RequestLogPage> answer;
    [&] {
        const auto fresh = database::usage_rollup_up_to_date(conn);
        if (!fresh || !*fresh) return;
        const auto mode = database::usage_rollup_twin_mode(conn, filters.start_date, filters.end_date);
        if (!mode) return;
        if (*mode != database::RollupTwinMode::keep_all &&
            !request_index_present(conn, database::kRequestLogDedupIndex))
            return;
        auto read = request_page_read(db, conn, filters, page, page_size, *mode, true);
        if (read && *read) answer = std::move(**read);
    }();
    (void)snapshot.commit_sql();
    return answer;
}

} // namespace

Result<RequestLogPage> query_request_logs(database::DatabaseHandle& db, const LogFilters& filters, std::uint32_t page,
                                          std::uint32_t page_size) {
    // A page needs no index but the de-duplication look-ups' (and that only where rows must be
    // told apart from their twins): it answers from the rows that are there while a first
    // import's indexes are built behind the sync, and from what is committed while that build
    // holds the connection.
    std::optional<database::DatabaseHandle::Lock> lock = db.try_lock();
    if (!lock) {
        if (auto answer = request_page_from_reader(db, filters, page, page_size)) return std::move(*answer);
        lock.emplace(TRY(db.lock()));
    }
    // The pre-summed figures, once up to date, give the twin rule of the range and the count
    // of the page's rows without reading every row of the range (which took most of a page's
    // time); when they cannot be brought up to date the raw rows answer both.
    std::optional<database::RollupTwinMode> mode;
    const auto twin_mode = [&]() -> Result<void> {
        mode.reset();
        if (database::usage_rollup_catch_up(lock->conn(), &db))
            mode = TRY(database::usage_rollup_twin_mode(lock->conn(), filters.start_date, filters.end_date));
        return {};
    };
    TRY_VOID(twin_mode());
    if (!mode || *mode != database::RollupTwinMode::keep_all) {
        lock.reset();
        lock.emplace(TRY(db.lock_indexed(database::kRequestLogDedupIndex)));
        TRY_VOID(twin_mode());
    }
    auto read = TRY(request_page_read(db, lock->conn(), filters, page, page_size, mode, false));
    return std::move(*read);
}

Result<std::optional<RequestLogEntry>> query_request_detail(database::DatabaseHandle& db,
                                                            const std::string& request_id) {
    auto lock = TRY(db.lock());
    auto& conn = lock.conn();
    auto stmt = conn.prepare(fmt::format("SELECT {} FROM proxy_request_logs l {} WHERE l.request_id = ?",
                                         request_row_columns(), kRawProviderJoin));
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    if (auto b = stmt->bind(1, request_id); !b) return std::unexpected(db_error(b.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) return std::optional<RequestLogEntry>{};
    auto entry = database::read_request_log_row(*stmt);
    if (!entry) return std::unexpected(db_error(entry.error()));
    stmt->reset();
    database::PriceLookupCache prices;
    TRY(database::recompute_request_cost(conn, *entry, prices));
    return std::optional<RequestLogEntry>(std::move(*entry));
}

Result<std::optional<std::string>> query_usage_first_date(database::DatabaseHandle& db,
                                                          const std::optional<std::string>& app_type,
                                                          const std::optional<std::string>& provider_name,
                                                          const std::optional<std::string>& model) {
    auto lock = TRY(db.lock_indexed());
    auto& conn = lock.conn();
    const auto clause = [&](std::string_view row, std::string_view provider, database::SqlParams& params) {
        std::vector<std::string> conds;
        if (app_type) {
            conds.push_back(database::fold_app_type_sql(row) + " = ?");
            params.emplace_back(*app_type);
        }
        database::push_provider_model_filters(conds, params, row, provider, provider_name, model);
        return database::where_clause(conds);
    };
    std::optional<database::LocalDate> best;
    database::SqlParams raw_params;
    const std::string raw_where = clause("l", "p", raw_params);
    const std::string raw_sql = fmt::format("SELECT MIN(l.created_at) FROM proxy_request_logs l {} {}",
                                            provider_name ? kRawProviderJoin : "", raw_where);
    TRY_VOID(stats_each_row(conn, raw_sql, raw_params, [&](const database::Statement& s) -> Result<void> {
        if (s.is_null(0)) return {};
        const auto dt = TRY(database::local_datetime_from_timestamp(stats_int(s, 0)));
        best = database::LocalDate{dt.year, dt.month, dt.day};
        return {};
    }));
    database::SqlParams rollup_params;
    const std::string rollup_where = clause("r", "p2", rollup_params);
    const std::string rollup_sql = fmt::format("SELECT MIN(r.date) FROM usage_daily_rollups r {} {}",
                                               provider_name ? kRollupProviderJoin : "", rollup_where);
    TRY_VOID(stats_each_row(conn, rollup_sql, rollup_params, [&](const database::Statement& s) -> Result<void> {
        if (s.is_null(0)) return {};
        const std::string text = s.text_or_empty(0);
        const auto day = database::parse_day(text);
        if (!day) return AppError::database(fmt::format("解析 rollup 日期失败: invalid date {}", text));
        if (!best || database::days_between(*day, *best) > 0) best = *day;
        return {};
    }));
    if (!best) return std::optional<std::string>{};
    return std::optional<std::string>(database::format_day(*best));
}

Result<UsageSummary> query_session_usage_summary(database::DatabaseHandle& db, const std::string& app_type,
                                                 const std::string& session_id) {
    auto lock = TRY(db.lock_indexed());
    const std::string sql = fmt::format(
        "SELECT COUNT(*), {}, COALESCE(SUM({}), 0), COALESCE(SUM(l.output_tokens), 0), "
        "COALESCE(SUM(l.cache_creation_tokens), 0), COALESCE(SUM(l.cache_read_tokens), 0), {} "
        "FROM proxy_request_logs l WHERE l.session_id = ?1 AND {} = ?2 AND COALESCE(l.data_source, 'proxy') <> 'proxy'",
        kCostSumRaw, database::billed_input_sql("l"), kSuccessCountRaw, database::fold_app_type_sql("l"));
    UsageSummary out;
    TRY_VOID(stats_each_row(lock.conn(), sql, database::SqlParams{session_id, app_type},
                            [&](const database::Statement& s) -> Result<void> {
                                out = summary_from_row(s, 0);
                                return {};
                            }));
    return out;
}

Result<ProviderLimitStatus> query_provider_limit_status(database::DatabaseHandle& db, const std::string& provider_id,
                                                        const std::string& app_type) {
    auto lock = TRY(db.lock_indexed());
    auto& conn = lock.conn();
    std::optional<double> daily_limit, monthly_limit;
    // Any failure to read the limits leaves them unset.
    if (auto stmt = conn.prepare("SELECT meta FROM providers WHERE id = ? AND app_type = ?");
        stmt && stmt->bind_all(provider_id, app_type)) {
        if (auto row = stmt->step(); row && *row && !stmt->is_null(0)) {
            if (auto meta = parse_json(stmt->text_or_empty(0))) {
                daily_limit = limit_value(*meta, "limitDailyUsd");
                monthly_limit = limit_value(*meta, "limitMonthlyUsd");
            }
        }
    }
    const double daily = limits_usage(
        conn,
        "SELECT COALESCE(SUM(cost), 0) FROM (SELECT CAST(total_cost_usd AS REAL) AS cost FROM proxy_request_logs "
        "WHERE provider_id = ? AND app_type = ? AND date(datetime(created_at, 'unixepoch', 'localtime')) = "
        "date('now', 'localtime') UNION ALL SELECT CAST(total_cost_usd AS REAL) FROM usage_daily_rollups WHERE "
        "provider_id = ? AND app_type = ? AND date = date('now', 'localtime'))",
        provider_id, app_type);
    const double monthly = limits_usage(
        conn,
        "SELECT COALESCE(SUM(cost), 0) FROM (SELECT CAST(total_cost_usd AS REAL) AS cost FROM proxy_request_logs "
        "WHERE provider_id = ? AND app_type = ? AND strftime('%Y-%m', datetime(created_at, 'unixepoch', 'localtime')) "
        "= strftime('%Y-%m', 'now', 'localtime') UNION ALL SELECT CAST(total_cost_usd AS REAL) FROM "
        "usage_daily_rollups WHERE provider_id = ? AND app_type = ? AND strftime('%Y-%m', date) = strftime('%Y-%m', "
        "'now', 'localtime'))",
        provider_id, app_type);
    ProviderLimitStatus out;
    out.provider_id = provider_id;
    out.daily_usage = database::format_cost_real(daily);
    out.monthly_usage = database::format_cost_real(monthly);
    if (daily_limit) {
        out.daily_limit = fmt::format("{:.2f}", *daily_limit);
        out.daily_exceeded = *daily_limit <= daily;
    }
    if (monthly_limit) {
        out.monthly_limit = fmt::format("{:.2f}", *monthly_limit);
        out.monthly_exceeded = *monthly_limit <= monthly;
    }
    return out;
}

namespace {

// One row of the per-source summary (source, count, cost), by position. A source stored as
// anything but text fails the list rather than showing its bytes.
database::SqlResult<UsageDataSourceSummary> read_usage_source_summary(const database::Statement& s) {
    auto source = s.text(0);
    if (!source) return std::unexpected(source.error());
    auto count = s.integer(1);
    if (!count) return std::unexpected(count.error());
    auto cost = s.real(2);
    if (!cost) return std::unexpected(cost.error());
    return UsageDataSourceSummary{std::move(*source),
                                  static_cast<std::uint32_t>(std::clamp<std::int64_t>(*count, 0, 0xFFFFFFFFLL)),
                                  database::format_cost_real(*cost)};
}

} // namespace

Result<std::vector<UsageDataSourceSummary>> list_usage_data_sources(database::DatabaseHandle& db) {
    auto lock = TRY(db.lock_indexed());
    const std::string sql = fmt::format(
        "SELECT COALESCE(l.data_source, 'proxy') AS ds, COUNT(*) AS cnt, COALESCE(SUM(CAST(l.total_cost_usd AS "
        "REAL)), 0) AS cost FROM proxy_request_logs l WHERE {} GROUP BY ds ORDER BY cnt DESC",
        database::build_dedup_condition_sql("l"));
    std::vector<UsageDataSourceSummary> out;
    TRY_VOID(stats_each_row(lock.conn(), sql, {}, [&](const database::Statement& s) -> Result<void> {
        auto summary = read_usage_source_summary(s);
        if (!summary) return std::unexpected(database::db_error(summary.error()));
        out.push_back(std::move(*summary));
        return {};
    }));
    return out;
}

Result<std::uint64_t> backfill_request_log_costs(database::DatabaseHandle& db) {
    auto lock = TRY(db.lock_indexed());
    return database::run_cost_backfill(lock.conn(), std::nullopt);
}

Result<std::uint64_t> backfill_request_log_costs_for_model(database::DatabaseHandle& db, const std::string& model_id) {
    auto lock = TRY(db.lock_indexed());
    return database::run_cost_backfill(lock.conn(), model_id);
}

} // namespace quvix::database::usage_stats
