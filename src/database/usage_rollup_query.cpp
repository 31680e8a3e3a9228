// The figures of ranges: sums of the roll-up's pieces plus the raw rows at their edges.

#include "database/usage_rollup.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>
#include <sqlite3.h>

#include "database/database.h"
#include "database/local_time.h"
#include "database/rollup_values.h"
#include "database/usage_rollup_parts.h"

namespace quvix::database {

namespace rollup_detail {
namespace {

using namespace rollup_values;

struct RawRow {
    std::int64_t created_at = 0;
    std::string app_type, provider_id, model_key, provider_name;
    int twin_class = 0;
    RollupFigures figures;
};

void rollup_read_row(const Statement& s, RawRow& r) {
    r.created_at = s.integer_or_zero(0);
    r.app_type = s.text_or_empty(1);
    r.provider_id = s.text_or_empty(2);
    r.model_key = s.text_or_empty(3);
    r.provider_name = s.text_or_empty(4);
    r.twin_class = static_cast<int>(s.integer_or_zero(5));
    RollupFigures& f = r.figures;
    f = RollupFigures{};
    f.requests = 1;
    f.successes = s.integer_or_zero(6);
    const auto cost = s.real(7);
    f.cost.add_real(cost ? *cost : 0.0);
    f.billed_input = s.integer_or_zero(8);
    f.output = s.integer_or_zero(9);
    f.cache_creation = s.integer_or_zero(10);
    f.cache_read = s.integer_or_zero(11);
    f.latency = s.integer_or_zero(12);
    f.speed_output = s.integer_or_zero(13);
    f.speed_generation = s.integer_or_zero(14);
    f.est_speed_output = s.integer_or_zero(15);
    f.est_speed_duration = s.integer_or_zero(16);
    f.probe_proxy = s.integer_or_zero(17);
    f.probe_session = s.integer_or_zero(18);
    const auto first_token = static_cast<std::uint64_t>(s.integer_or_zero(21));
    if (s.integer_or_zero(19)) f.ft_measured.push_back(first_token);
    if (s.integer_or_zero(20)) f.ft_estimated.push_back(first_token);
}

// First-token blobs of one group as read, decoded once at the end into lists of their exact
// size: decoding each row's blob on to the growing lists spent a third of a per-provider
// statistic in growing them (copies, zeroing and fresh pages), while the blobs themselves
// take two or four bytes a value.
struct PendingFirstTokens {
    std::vector<unsigned char> bytes[2];
    std::vector<std::size_t> sizes[2];
    std::size_t values[2] = {0, 0};

    void keep(int which, const void* data, std::size_t n) {
        if (n < 1 || !data) return;
        const auto* in = static_cast<const unsigned char*>(data);
        const std::size_t width = in[0];
        if (width != 2 && width != 4 && width != 8) return;
        bytes[which].insert(bytes[which].end(), in, in + n);
        sizes[which].push_back(n);
        values[which] += (n - 1) / width;
    }
    void decode_into(RollupFigures& f) const {
        for (int which : {0, 1}) {
            auto& into = which == 0 ? f.ft_measured : f.ft_estimated;
            into.reserve(into.size() + values[which]);
            std::size_t at = 0;
            for (const std::size_t n : sizes[which]) {
                append_values(into, bytes[which].data() + at, n);
                at += n;
            }
        }
    }
};

// Adds the figures blob of column `first` to `f`, and appends the first-token times of the
// two blobs after it straight to its lists (or, given `pending`, keeps their blobs for one decode at the
// end): a per-provider or per-model statistic reads a million of them, and a copy through a
// list of each row's own was a third of its time.
void add_figures_from(const Statement& s, int first, RollupFigures& f, PendingFirstTokens* pending = nullptr) {
    if (s.column_type(first) == SQLITE_BLOB) {
        std::int64_t v[kFigureValues] = {};
        // A blob not of our form adds nothing, as a stored text adds nothing to SUM.
        const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(s.raw(), first));
        if (add_figures(v, sqlite3_column_blob(s.raw(), first), bytes)) {
            f.requests += v[0];
            f.successes += v[1];
            f.cost.units +=
                static_cast<__int128>(v[2]) * (static_cast<__int128>(1) << 32) + static_cast<__int128>(v[3]);
            f.billed_input += v[4];
            f.output += v[5];
            f.cache_creation += v[6];
            f.cache_read += v[7];
            f.latency += v[8];
            f.speed_output += v[9];
            f.speed_generation += v[10];
            f.est_speed_output += v[11];
            f.est_speed_duration += v[12];
            f.probe_proxy += v[13];
            f.probe_session += v[14];
        }
    }
    for (int i : {0, 1}) {
        const int at = first + 1 + i;
        if (s.column_type(at) != SQLITE_BLOB) continue;
        const void* data = sqlite3_column_blob(s.raw(), at);
        const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(s.raw(), at));
        if (pending)
            pending->keep(i, data, bytes);
        else
            append_values(i == 0 ? f.ft_measured : f.ft_estimated, data, bytes);
    }
}

} // namespace
} // namespace rollup_detail

Result<std::vector<RollupGroup>> usage_rollup_sum(Connection& conn, std::optional<std::int64_t> start,
                                                  std::optional<std::int64_t> end, RollupTwinMode mode,
                                                  const RollupFilters& filters, bool by_group, bool with_first_tokens,
                                                  RollupKeys keys) {
    using namespace rollup_detail;
    auto all = TRY(usage_rollup_sum_ranges(conn, {{start.value_or(kTimeMin), end.value_or(kTimeMax)}}, mode, filters,
                                           by_group, with_first_tokens, keys));
    return std::move(all.front());
}

namespace {

// Totals (one figure set per range, without first-token times) read on a read-only
// connection, kept while its data version stays: a page load asks the same totals several
// times on the reading connection (each statistic's twin rule, a summary's figures, a request
// page's count), and nothing but a commit of another connection can change what such a
// connection reads, which its data version tells.
struct TotalsMemo {
    struct Entry {
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
        RollupTwinMode mode;
        RollupFilters filters;
        std::vector<std::vector<RollupGroup>> totals;
    };
    static constexpr std::size_t kKept = 16;
    std::int64_t data_version = 0;
    std::vector<Entry> entries; // oldest first
};

bool same_filters(const RollupFilters& a, const RollupFilters& b) {
    return a.app_type == b.app_type && a.provider_name == b.provider_name && a.model == b.model;
}

// The memo of a read-only connection as of its data version now (emptied when that moved),
// or none for a connection that can write.
TotalsMemo* totals_memo(Connection& conn) {
    if (sqlite3_db_readonly(conn.raw(), "main") != 1) return nullptr;
    auto version = conn.prepare_cached("PRAGMA data_version");
    if (!version) return nullptr;
    auto row = version->step();
    if (!row || !*row) return nullptr;
    const std::int64_t now = version->integer_or_zero(0);
    static constexpr const char* kName = "quvix_rollup_totals";
    auto* memo = static_cast<TotalsMemo*>(sqlite3_get_clientdata(conn.raw(), kName));
    if (!memo) {
        memo = new TotalsMemo;
        if (sqlite3_set_clientdata(conn.raw(), kName, memo, [](void* p) { delete static_cast<TotalsMemo*>(p); }) !=
            SQLITE_OK) {
            delete memo;
            return nullptr;
        }
    }
    if (memo->data_version != now) {
        memo->entries.clear();
        memo->data_version = now;
    }
    return memo;
}

Result<std::vector<std::vector<RollupGroup>>>
rollup_sum_ranges_read(Connection& conn, const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges,
                       RollupTwinMode mode, const RollupFilters& filters, bool by_group, bool with_first_tokens,
                       RollupKeys keys);

} // namespace

Result<std::vector<std::vector<RollupGroup>>>
usage_rollup_sum_ranges(Connection& conn, const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges,
                        RollupTwinMode mode, const RollupFilters& filters, bool by_group, bool with_first_tokens,
                        RollupKeys keys) {
    // Grouped figures and first-token times can be large, and are asked once per statistic.
    TotalsMemo* memo = by_group || with_first_tokens ? nullptr : totals_memo(conn);
    if (!memo) return rollup_sum_ranges_read(conn, ranges, mode, filters, by_group, with_first_tokens, keys);
    for (const auto& e : memo->entries)
        if (e.mode == mode && e.ranges == ranges && same_filters(e.filters, filters)) return e.totals;
    auto totals = TRY(rollup_sum_ranges_read(conn, ranges, mode, filters, false, false, keys));
    if (memo->entries.size() >= TotalsMemo::kKept) memo->entries.erase(memo->entries.begin());
    memo->entries.push_back(TotalsMemo::Entry{ranges, mode, filters, totals});
    return totals;
}

namespace {

// One read of the sums of several ranges: each range cut into raw edges (read from the log)
// and pieces (read from the day, quarter and minute sums), each read added to its range's
// groups.
class RangesRead {
  public:
    RangesRead(Connection& conn, const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges, RollupTwinMode mode,
               const RollupFilters& filters, bool by_group, bool with_first_tokens, RollupKeys keys)
        : conn(conn), ranges(ranges), filters(filters), by_group(by_group), with_first_tokens(with_first_tokens),
          keys(keys), classes(rollup_detail::classes_of(mode)), groups(ranges.size()),
          narrow(!by_group && !filters.provider_name && !filters.model),
          fam(narrow ? rollup_detail::kFamilies[1] : rollup_detail::kFamilies[0]) {}

    // The quarters the sums hold.
    Result<void> read_extent() {
        using namespace rollup_detail;
        auto extent = TRY(rollup_prepare(
            conn, "SELECT (SELECT MIN(q) FROM usage_rollup_quarters), (SELECT MAX(q) FROM usage_rollup_quarters)", {}));
        auto row = extent.step();
        if (!row) return std::unexpected(db_error(row.error()));
        if (*row && !extent.is_null(0)) {
            qmin = extent.integer_or_zero(0);
            qmax = extent.integer_or_zero(1);
        }
        return {};
    }

    // Each range as its raw edges and its pieces: whole local days from their day sums, the
    // other whole quarters from theirs, the rest from the log (minutes too for totals).
    void plan() {
        using namespace rollup_detail;
        std::optional<std::pair<std::int64_t, std::int64_t>> day_reach;
        for (std::size_t tag = 0; tag < ranges.size(); ++tag) {
            if (std::clamp(ranges[tag].first, kTimeMin, kTimeMax) > std::clamp(ranges[tag].second, kTimeMin, kTimeMax))
                continue;
            const auto [qa, qb] = range_quarters(tag);
            if (qa >= qb) continue;
            day_reach = day_reach ? std::pair{std::min(day_reach->first, qa), std::max(day_reach->second, qb)}
                                  : std::pair{qa, qb};
        }
        KnownDays known_days = day_reach ? rollup_known_days(conn, day_reach->first, day_reach->second) : KnownDays{};
        for (std::size_t tag = 0; tag < ranges.size(); ++tag) {
            const std::int64_t lo = std::clamp(ranges[tag].first, kTimeMin, kTimeMax);
            const std::int64_t hi = std::clamp(ranges[tag].second, kTimeMin, kTimeMax);
            if (lo > hi) continue;
            std::int64_t qa = ceil_div(lo, kQuarter), qb = floor_div(hi + 1, kQuarter);
            if (qa >= qb) {
                push_edge(lo, hi, tag);
                continue;
            }
            if (lo < qa * kQuarter) push_edge(lo, qa * kQuarter - 1, tag);
            if (qb * kQuarter <= hi) push_edge(qb * kQuarter, hi, tag);
            qa = std::max(qa, qmin);
            qb = std::min(qb, qmax + 1);
            if (qa >= qb) continue;
            std::vector<Piece> own;
            // Whole local days inside the range are read from their day sums.
            std::int64_t cursor = qa;
            auto day = local_date_of(qa * kQuarter);
            while (day) {
                const auto d0 = usage_rollup_local_day_start(day->year, day->month, day->day);
                const LocalDate next = add_days(*day, 1);
                const auto d1 = usage_rollup_local_day_start(next.year, next.month, next.day);
                if (!d0 || !d1 || *d0 >= qb * kQuarter) break;
                if (*d1 > *d0 && *d0 % kQuarter == 0 && *d1 % kQuarter == 0 && *d0 >= cursor * kQuarter &&
                    *d1 <= qb * kQuarter && rollup_ensure_day(conn, known_days, *d0 / kQuarter, *d1 / kQuarter)) {
                    push_quarter_gap(own, cursor, *d0 / kQuarter);
                    if (!own.empty() && own.back().level == Piece::day && own.back().b == *d0 / kQuarter)
                        own.back().b = *d1 / kQuarter;
                    else
                        own.push_back({Piece::day, *d0 / kQuarter, *d1 / kQuarter});
                    cursor = *d1 / kQuarter;
                }
                day = next;
            }
            push_quarter_gap(own, cursor, qb);
            for (const auto& p : own) pieces.emplace_back(tag, p);
        }
    }

    // The raw edges, one statement run once per edge with its bounds.
    Result<void> read_edges() {
        using namespace rollup_detail;
        if (edges.empty()) return {};
        // One statement, run once per edge with its bounds.
        std::vector<std::string> conds{"l.created_at BETWEEN ?1 AND ?2"};
        SqlParams params{std::int64_t{0}, std::int64_t{0}};
        if (filters.app_type) {
            conds.push_back(fold_app_type_sql("l") + " = ?3");
            params.emplace_back(*filters.app_type);
        }
        std::vector<std::string> more_conds;
        SqlParams more_params;
        push_provider_model_filters(more_conds, more_params, "l", "p", filters.provider_name, filters.model);
        for (std::size_t i = 0; i < more_conds.size(); ++i) {
            std::string c = more_conds[i];
            c.replace(c.rfind('?'), 1, "?" + std::to_string(params.size() + 1));
            conds.push_back(std::move(c));
            params.push_back(more_params[i]);
        }
        // The same text for every statistic of the same filters: kept with the connection.
        auto stmt = TRY(rollup_bind(conn.prepare_cached(fmt::format("SELECT {} FROM proxy_request_logs l LEFT JOIN "
                                                                    "providers p ON l.provider_id = p.id AND "
                                                                    "l.app_type = p.app_type {}",
                                                                    rollup_row_columns(), where_clause(conds))),
                                    params));
        RawRow row;
        for (const auto& e : edges) {
            stmt.reset(); // also clears the bindings
            params[0] = e.lo;
            params[1] = e.hi;
            if (auto r = bind_params(stmt, params); !r) return std::unexpected(db_error(r.error()));
            while (true) {
                auto more = stmt.step();
                if (!more) return std::unexpected(db_error(more.error()));
                if (!*more) break;
                rollup_read_row(stmt, row);
                if (std::find(classes.begin(), classes.end(), row.twin_class) == classes.end()) continue;
                if (!with_first_tokens) {
                    row.figures.ft_measured.clear();
                    row.figures.ft_estimated.clear();
                }
                add(e.tag, group_key(row.app_type, row.provider_id, row.model_key), row.provider_name, row.figures);
            }
        }
        return {};
    }

    // The pieces, in one statement over their sums.
    Result<void> read_pieces() {
        using namespace rollup_detail;
        if (pieces.empty()) return {};
        // The keys a statistic keeps, chosen once over the few numbered keys rather than on
        // every summed row.
        std::vector<std::string> conds;
        std::string class_list;
        for (int c : classes) class_list += (class_list.empty() ? "" : ", ") + std::to_string(c);
        conds.push_back(fmt::format("d.twin_class IN ({})", class_list));
        SqlParams params;
        if (filters.app_type) {
            conds.push_back(fold_app_type_sql("d") + " = ?");
            params.emplace_back(*filters.app_type);
        }
        if (filters.provider_name) {
            conds.push_back(provider_display_name_sql("p2", "d") + " = ?");
            params.emplace_back(*filters.provider_name);
        }
        if (filters.model) {
            conds.push_back("d.model_key = ?");
            params.emplace_back(*filters.model);
        }
        constexpr const char* kProviderJoin =
            "LEFT JOIN providers p2 ON d.provider_id = p2.id AND d.app_type = p2.app_type";
        std::string union_sql;
        for (const auto& [tag, p] : pieces) {
            if (!union_sql.empty()) union_sql += " UNION ALL ";
            std::string arm = piece_sql(p, fam);
            union_sql += "SELECT " + std::to_string(tag) + " AS tag, " + arm.substr(7);
        }
        const std::string sql = fmt::format(
            "SELECT r.tag, r.k, {sums} FROM ({pieces}) r WHERE r.k IN (SELECT d.k FROM {keys} d {join} {where}) "
            "{group}",
            // First-token times are gathered row by row here rather than joined in SQL.
            fmt::arg("sums", with_first_tokens ? kFigureNames : std::string(kFigureSums) + ", NULL, NULL"),
            fmt::arg("pieces", union_sql), fmt::arg("keys", kKeysTable),
            fmt::arg("join", filters.provider_name ? kProviderJoin : ""), fmt::arg("where", where_clause(conds)),
            fmt::arg("group", with_first_tokens ? ""
                              : by_group        ? "GROUP BY r.tag, r.k"
                                                : "GROUP BY r.tag"));
        auto stmt = TRY(rollup_prepare(conn, sql, params));
        // The texts of each key, with the provider's name, for statistics by group.
        struct KeyTexts {
            std::string app, provider, model, name;
        };
        std::unordered_map<std::int64_t, KeyTexts> key_texts;
        const std::string names_sql = fmt::format("SELECT d.k, d.app_type, d.provider_id, d.model_key, {} FROM {} d {}",
                                                  provider_display_name_sql("p2", "d"), kKeysTable, kProviderJoin);
        const auto read_names = [&](Statement& names) -> Result<void> {
            while (true) {
                auto more = names.step();
                if (!more) return std::unexpected(db_error(more.error()));
                if (!*more) return {};
                key_texts.emplace(names.integer_or_zero(0), KeyTexts{names.text_or_empty(1), names.text_or_empty(2),
                                                                     names.text_or_empty(3), names.text_or_empty(4)});
            }
        };
        if (by_group) {
            auto names = TRY(rollup_prepare(conn, names_sql, {}));
            TRY_VOID(read_names(names));
        }
        const KeyTexts no_texts;
        std::map<RollupGroup*, PendingFirstTokens> pending;
        while (true) {
            auto more = stmt.step();
            if (!more) return std::unexpected(db_error(more.error()));
            if (!*more) break;
            const auto tag = static_cast<std::size_t>(stmt.integer_or_zero(0));
            if (tag >= groups.size()) continue;
            const KeyTexts* texts = &no_texts;
            if (by_group) {
                const std::int64_t k = stmt.integer_or_zero(1);
                auto found = key_texts.find(k);
                if (found == key_texts.end()) {
                    // Numbered after the texts were read (outside one read transaction).
                    auto one = TRY(rollup_prepare(conn, names_sql + " WHERE d.k = ?1", SqlParams{k}));
                    TRY_VOID(read_names(one));
                    found = key_texts.find(k);
                    if (found == key_texts.end()) continue;
                }
                texts = &found->second;
            }
            auto [it, fresh] = groups[tag].try_emplace(group_key(texts->app, texts->provider, texts->model));
            if (fresh && by_group) {
                it->second.app_type = std::get<0>(it->first);
                it->second.provider_id = std::get<1>(it->first);
                it->second.model_key = std::get<2>(it->first);
                it->second.provider_name = texts->name;
            }
            add_figures_from(stmt, 2, it->second.figures, with_first_tokens ? &pending[&it->second] : nullptr);
        }
        for (const auto& [group, blobs] : pending) blobs.decode_into(group->figures);
        return {};
    }

    std::vector<std::vector<RollupGroup>> groups_by_range() && {
        std::vector<std::vector<RollupGroup>> out(ranges.size());
        for (std::size_t i = 0; i < ranges.size(); ++i)
            for (auto& [key, g] : groups[i]) out[i].push_back(std::move(g));
        return out;
    }

  private:
    using GroupKey = std::tuple<std::string, std::string, std::string>;
    struct Edge {
        std::int64_t lo, hi;
        std::size_t tag;
    };

    GroupKey group_key(std::string app, std::string provider, std::string model) const {
        if (!by_group) return GroupKey{};
        if (keys == RollupKeys::model) return GroupKey{std::string(), std::string(), std::move(model)};
        if (keys == RollupKeys::app_provider) return GroupKey{std::move(app), std::move(provider), std::string()};
        return GroupKey{std::move(app), std::move(provider), std::move(model)};
    }

    void add(std::size_t tag, GroupKey&& key, const std::string& name, RollupFigures& f) {
        auto [it, fresh] = groups[tag].try_emplace(std::move(key));
        if (!fresh) return it->second.figures.add(f);
        if (by_group) {
            it->second.app_type = std::get<0>(it->first);
            it->second.provider_id = std::get<1>(it->first);
            it->second.model_key = std::get<2>(it->first);
            it->second.provider_name = name;
        }
        it->second.figures = std::move(f);
    }

    void push_edge(std::int64_t lo, std::int64_t hi, std::size_t tag) {
        using namespace rollup_detail;
        const std::int64_t ma = ceil_div(lo, 60), mb = floor_div(hi + 1, 60);
        if (!narrow || ma >= mb) return edges.push_back({lo, hi, tag});
        if (lo < ma * 60) edges.push_back({lo, ma * 60 - 1, tag});
        pieces.push_back({tag, Piece{Piece::minute, ma, mb}});
        if (mb * 60 <= hi) edges.push_back({mb * 60, hi, tag});
    }

    // The whole quarters of a range that the sums hold, none when qa >= qb.
    std::pair<std::int64_t, std::int64_t> range_quarters(std::size_t tag) const {
        using namespace rollup_detail;
        const std::int64_t lo = std::clamp(ranges[tag].first, kTimeMin, kTimeMax);
        const std::int64_t hi = std::clamp(ranges[tag].second, kTimeMin, kTimeMax);
        return std::pair{std::max(ceil_div(lo, kQuarter), qmin), std::min(floor_div(hi + 1, kQuarter), qmax + 1)};
    }

    Connection& conn;
    const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges;
    const RollupFilters& filters;
    const bool by_group, with_first_tokens;
    const RollupKeys keys;
    const std::vector<int> classes;
    std::vector<std::map<GroupKey, RollupGroup>> groups;
    std::int64_t qmin = 0, qmax = -1;
    std::vector<Edge> edges;
    std::vector<std::pair<std::size_t, rollup_detail::Piece>> pieces;
    // Totals without a provider or model filter read the narrow family, which also has minutes.
    const bool narrow;
    const char* const fam;
};

Result<std::vector<std::vector<RollupGroup>>>
rollup_sum_ranges_read(Connection& conn, const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges,
                       RollupTwinMode mode, const RollupFilters& filters, bool by_group, bool with_first_tokens,
                       RollupKeys keys) {
    TRY_VOID(rollup_detail::rollup_register_functions(conn));
    RangesRead read(conn, ranges, mode, filters, by_group, with_first_tokens, keys);
    TRY_VOID(read.read_extent());
    read.plan();
    TRY_VOID(read.read_edges());
    TRY_VOID(read.read_pieces());
    return std::move(read).groups_by_range();
}

} // namespace

} // namespace quvix::database
