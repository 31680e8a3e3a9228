// The pre-summed statistics against the single-pass statements over the raw rows: a generated
// log of several clients, providers and models, with session twins of proxy requests (some
// outside the twin window, some of OpenCode, one day of session rows only), spanning clock
// changes in four time zones, must give the same figures for every range and filter, and keep
// giving them after rows are added, moved, repriced and deleted behind the sums' back.

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "database/database.h"
#include "database/local_time.h"
#include "database/usage_rollup.h"
#include "database/usage_sql.h"
#include "database/usage_stats_parts.h"
#include "services/usage/usage_stats.h"
#include "support/request_log_rows.h"
#include "support/temp_home.h"

namespace quvix::services::usage {
namespace {

namespace stats_detail = database::usage_stats::stats_detail;

using test::LogRow;

// Names the first differing element of two lists, or the whole values otherwise.
template <class Json> void expect_same_json(const char* what, const Json& got, const Json& want) {
    if (got == want) return;
    if (got.is_array() && want.is_array()) {
        for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
            const std::string g = i < got.size() ? got[i].dump() : "(none)";
            const std::string w = i < want.size() ? want[i].dump() : "(none)";
            if (g != w) {
                ADD_FAILURE() << what << " [" << i << "]\n pre-summed: " << g << "\n raw rows:   " << w;
                return;
            }
        }
    }
    ADD_FAILURE() << what << "\n pre-summed: " << got.dump() << "\n raw rows:   " << want.dump();
}

// Sets TZ for the test's life and restores the previous zone.
class ZoneScope {
  public:
    explicit ZoneScope(const std::string& zone) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        set(zone);
    }
    ~ZoneScope() {
        if (m_old)
            set(*m_old);
        else {
            unsetenv("TZ");
            tzset();
        }
    }
    static void set(const std::string& zone) {
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }

  private:
    std::optional<std::string> m_old;
};

std::int64_t local(int m, int d, int h, int min, int sec = 0) {
    return *database::local_wall_time_to_unix(2025, m, d, h, min) + sec;
}

class RollupEquality : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        m_zone.emplace(GetParam());
        auto opened = database::open_main_database(m_tmp.path());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        m_db = *opened;
        generate();
    }

    template <class F> void with_conn(F&& f) {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock);
        f(lock->conn());
    }
    void exec(const std::string& sql) {
        with_conn([&](database::Connection& c) { ASSERT_TRUE(c.exec(sql)) << sql; });
    }
    void add(const LogRow& r) {
        with_conn([&](database::Connection& c) { ASSERT_TRUE(test::insert_log_row(c, r)) << r.id; });
    }

    std::uint32_t next(std::uint32_t mod) {
        m_seed = m_seed * 1103515245u + 12345u;
        return (m_seed >> 8) % mod;
    }
    std::string cost_text() {
        switch (next(3)) {
        case 0:
            return fmt::format("0.{:06}", next(999999) + 1);
        case 1:
            return fmt::format("0.{:010}", next(99999999) + 1);
        default:
            return fmt::format("{}e-6", next(5000) + 1);
        }
    }

    LogRow random_row(const char* app, const char* provider, const char* source, std::int64_t at) {
        static const char* kModels[] = {"model-a", "model-b", "model-c"};
        LogRow r;
        r.id = fmt::format("r{}", m_rows++);
        r.app = app;
        r.provider = provider;
        r.source = source;
        r.model = kModels[next(3)];
        if (next(5) == 0) r.pricing_model = next(2) ? "priced-x" : "";
        r.input = next(4000);
        r.output = next(600);
        r.cache_read = next(3) == 0 ? 0 : next(300);
        r.cache_creation = next(4) == 0 ? 0 : next(80);
        r.semantics = next(3);
        r.cost = cost_text();
        r.status = next(12) == 0 ? 500 : 200;
        r.at = at;
        r.latency = 200 + next(4000);
        if (next(4) != 0) r.first_token = next(900) + 50;
        return r;
    }

    // Thirty-six days around the spring clock changes, plus daily roll-ups before them.
    void generate() {
        struct Client {
            const char* app;
            const char* provider;
            const char* source;
            const char* twin_app;
            const char* twin_provider;
            const char* twin_source;
        };
        const Client clients[] = {
            {"claude", "p-claude", "proxy", "claude", "_session", "session_log"},
            {"claude-desktop", "p-claude", "proxy", "claude", "_session", "session_log"},
            {"codex", "p-codex", "proxy", "codex", "_codex_session", "codex_session"},
            {"gemini", "p-gem", "proxy", "gemini", "_gemini_session", "gemini_session"},
            {"opencode", "p-oc", "proxy", "opencode", "_opencode_session", "opencode_session"},
            {"grokbuild", "_grok_session", "grok_session", nullptr, nullptr, nullptr},
        };
        exec("INSERT INTO providers (id, app_type, name, settings_config) VALUES ('p-claude', 'claude', 'Claude Pro', "
             "'{}'), ('p-codex', 'codex', 'Codex Relay', '{}'), ('p-gem', 'gemini', 'Gem', '{}')");
        // One transaction: the same rows, without a sync per row.
        exec("BEGIN");
        const std::int64_t from = local(3, 5, 0, 0), to = local(4, 9, 23, 59, 59);
        const std::int64_t heavy_from = local(3, 20, 0, 0), heavy_to = local(3, 21, 23, 59, 59);
        for (int i = 0; i < 1500; ++i) {
            const std::int64_t at = from + static_cast<std::int64_t>(next(static_cast<std::uint32_t>(to - from)));
            const Client& c = clients[next(6)];
            if (at >= heavy_from && at <= heavy_to) {
                // A day of imported session rows with a proxy row now and then: the set form.
                add(random_row(c.twin_app ? c.twin_app : c.app, c.twin_provider ? c.twin_provider : c.provider,
                               c.twin_source ? c.twin_source : c.source, at));
                if (next(8) != 0) continue;
            }
            LogRow proxy = random_row(c.app, c.provider, c.source, at);
            add(proxy);
            if (c.twin_app && next(3) == 0) {
                LogRow twin = proxy;
                twin.id = fmt::format("r{}", m_rows++);
                twin.app = c.twin_app;
                twin.provider = c.twin_provider;
                twin.source = c.twin_source;
                twin.at = at + static_cast<std::int64_t>(next(1400)) - 700;
                if (next(4) == 0) twin.cache_creation = 0;
                if (next(5) == 0) twin.model = "unknown";
                twin.cost = cost_text();
                add(twin);
            }
        }
        // Requests on the first second of a quarter and on the last second before one, where
        // the ranges below end and begin.
        add(random_row("claude", "p-claude", "proxy", quarter_start()));
        add(random_row("codex", "p-codex", "proxy", quarter_start() + 3 * kQuarterSeconds - 1));
        for (const char* day : {"2025-03-01", "2025-03-02", "2025-03-03"}) {
            with_conn([&](database::Connection& c) {
                ASSERT_TRUE(test::insert_rollup_row(
                    c, {day, "claude", "p-claude", "model-a", 40, 38, 900, 400, 50, 5, "1.250000", 300}));
                ASSERT_TRUE(test::insert_rollup_row(
                    c, {day, "codex", "_codex_session", "model-b", 10, 10, 100, 40, 0, 0, "0.333333", 900}));
            });
        }
        exec("COMMIT");
    }

    // Every query through the pre-summed path against its raw single pass.
    void expect_same(const UsageStatsFilters& f, const std::string& label) {
        SCOPED_TRACE(label);
        const std::int64_t now = local(4, 10, 12, 0);
        {
            auto lock = m_db->lock();
            ASSERT_TRUE(lock);
            ASSERT_TRUE(database::usage_rollup_catch_up(lock->conn())) << "the pre-summed path must be usable";
        }
        const auto answer = [&] {
            return std::tuple{query_usage_summary(*m_db, f), query_usage_summary_by_app(*m_db, f),
                              query_usage_trends_at(*m_db, f, now), query_provider_stats(*m_db, f),
                              query_model_stats(*m_db, f)};
        };
        auto answers = [&] {
            if (!m_held_elsewhere) return answer();
            // Asked while another holds the connection: answered without waiting for it.
            std::optional held(m_db->lock());
            auto asked = std::async(std::launch::async, answer);
            if (asked.wait_for(std::chrono::minutes(2)) != std::future_status::ready)
                ADD_FAILURE() << "the statistics waited for the holder of the connection";
            held.reset();
            return asked.get();
        }();
        const auto& [summary, by_app, trend, providers, models] = answers;
        ASSERT_TRUE(summary && by_app && trend && providers && models);
        auto lock = m_db->lock();
        ASSERT_TRUE(lock);
        auto& conn = lock->conn();
        const auto ref_summary = stats_detail::reference_usage_summary(conn, f);
        const auto ref_by_app = stats_detail::reference_usage_summary_by_app(conn, f);
        const auto ref_trend = stats_detail::reference_usage_trends(conn, f, now);
        const auto ref_providers = stats_detail::reference_provider_stats(conn, f);
        const auto ref_models = stats_detail::reference_model_stats(conn, f);
        ASSERT_TRUE(ref_summary && ref_by_app && ref_trend && ref_providers && ref_models)
            << (!ref_summary     ? ref_summary.error().display()
                : !ref_trend     ? ref_trend.error().display()
                : !ref_providers ? ref_providers.error().display()
                : !ref_models    ? ref_models.error().display()
                                 : ref_by_app.error().display());
        expect_same_json("summary", database::to_json(*summary), database::to_json(*ref_summary));
        expect_same_json("by app", database::to_json_array(*by_app), database::to_json_array(*ref_by_app));
        expect_same_json("trend", database::to_json_array(*trend), database::to_json_array(*ref_trend));
        expect_same_json("providers", database::to_json_array(*providers), database::to_json_array(*ref_providers));
        expect_same_json("models", database::to_json_array(*models), database::to_json_array(*ref_models));
    }

    static constexpr std::int64_t kQuarterSeconds = 900;
    // The first second of a quarter on the 15th, whatever the zone's offset.
    std::int64_t quarter_start() const {
        return local(3, 15, 10, 40) / kQuarterSeconds * kQuarterSeconds + kQuarterSeconds;
    }

    struct Range {
        const char* label;
        std::optional<std::int64_t> start, end;
    };
    std::vector<Range> ranges() const {
        return {
            {"all time", std::nullopt, std::nullopt},
            {"whole span", local(3, 5, 0, 0), local(4, 9, 23, 59, 59)},
            {"odd edges", local(3, 7, 10, 7, 13), local(3, 31, 9, 59, 58)},
            {"start only", local(3, 20, 13, 13, 13), std::nullopt},
            {"end only", std::nullopt, local(3, 25, 1, 2, 3)},
            {"clock-change days", local(3, 8, 0, 0), local(3, 10, 23, 59, 30)},
            {"late clock change", local(3, 29, 22, 30), local(4, 6, 3, 0, 1)},
            {"session-heavy days", local(3, 20, 0, 0), local(3, 21, 23, 59, 59)},
            {"one whole-hour day", local(3, 21, 5, 17), local(3, 21, 5, 17) + 86400},
            {"two hours and a bit", local(3, 30, 0, 0), local(3, 30, 0, 0) + 7213},
            {"ends on a quarter's first second", local(3, 14, 0, 0), quarter_start()},
            {"begins on a quarter's last second", quarter_start() + 3 * kQuarterSeconds - 1, local(3, 16, 0, 0)},
        };
    }
    void expect_same_everywhere(bool all_filters) {
        std::vector<std::pair<const char*, UsageStatsFilters>> filters = {{"no filter", {}}};
        if (all_filters) {
            filters.push_back({"app claude", {std::nullopt, std::nullopt, "claude", std::nullopt, std::nullopt}});
            filters.push_back({"app opencode", {std::nullopt, std::nullopt, "opencode", std::nullopt, std::nullopt}});
            filters.push_back(
                {"provider label", {std::nullopt, std::nullopt, std::nullopt, "Codex (Session)", std::nullopt}});
            filters.push_back({"provider name", {std::nullopt, std::nullopt, "claude", "Claude Pro", std::nullopt}});
            filters.push_back({"model key", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "priced-x"}});
        }
        for (const auto& r : ranges()) {
            for (auto [name, f] : filters) {
                f.start_date = r.start;
                f.end_date = r.end;
                expect_same(f, fmt::format("{} / {}", r.label, name));
            }
        }
    }

    // Request-log pages against the statements that read every row of the range: the same
    // total and the same rows in the same order, page after page.
    void expect_same_pages(const LogFilters& f, const std::string& label) {
        SCOPED_TRACE(label);
        std::vector<std::string> want_ids;
        std::int64_t want_total = 0;
        with_conn([&](database::Connection& conn) {
            auto dedup = database::build_session_dedup_filter(conn, "l", f.start_date, f.end_date);
            ASSERT_TRUE(dedup);
            std::vector<std::string> conds{*dedup};
            database::SqlParams params;
            if (f.app_type) {
                conds.push_back(database::fold_app_type_sql("l") + " = ?");
                params.emplace_back(*f.app_type);
            }
            database::push_provider_model_filters(conds, params, "l", "p", f.provider_name, f.model);
            if (f.status_code) {
                conds.emplace_back("l.status_code = ?");
                params.emplace_back(std::int64_t{*f.status_code});
            }
            if (f.start_date) {
                conds.emplace_back("l.created_at >= ?");
                params.emplace_back(*f.start_date);
            }
            if (f.end_date) {
                conds.emplace_back("l.created_at <= ?");
                params.emplace_back(*f.end_date);
            }
            const std::string from = fmt::format("FROM proxy_request_logs l {} {}", stats_detail::kRawProviderJoin,
                                                 database::where_clause(conds));
            auto count = conn.prepare("SELECT COUNT(*) " + from);
            ASSERT_TRUE(count && database::bind_params(*count, params) && count->step());
            want_total = count->integer_or_zero(0);
            auto rows = conn.prepare("SELECT l.request_id " + from + " ORDER BY l.created_at DESC");
            ASSERT_TRUE(rows && database::bind_params(*rows, params));
            while (true) {
                auto more = rows->step();
                ASSERT_TRUE(more);
                if (!*more) break;
                want_ids.push_back(rows->text_or_empty(0));
            }
        });
        constexpr std::uint32_t kPage = 40;
        std::vector<std::string> got_ids;
        for (std::uint32_t page = 0;; ++page) {
            auto got = query_request_logs(*m_db, f, page, kPage);
            ASSERT_TRUE(got) << got.error().display();
            EXPECT_EQ(got->total, want_total) << "page " << page;
            for (const auto& e : got->data) got_ids.push_back(e.request_id);
            if (got->data.size() < kPage) break;
        }
        EXPECT_EQ(got_ids, want_ids);
    }
    void expect_same_pages_everywhere() {
        std::vector<std::pair<const char*, LogFilters>> filters = {
            {"no filter", {}},
            {"app claude", {.app_type = "claude"}},
            {"app opencode", {.app_type = "opencode"}},
            {"provider label", {.provider_name = "Codex (Session)"}},
            {"provider name", {.app_type = "claude", .provider_name = "Claude Pro"}},
            {"model key", {.model = "priced-x"}},
            {"failed", {.status_code = 500}},
            {"succeeded claude", {.app_type = "claude", .status_code = 200}},
        };
        for (const auto& r : ranges()) {
            for (auto [name, f] : filters) {
                f.start_date = r.start;
                f.end_date = r.end;
                expect_same_pages(f, fmt::format("{} / {}", r.label, name));
            }
        }
    }

    test::TempDir m_tmp{"quvix-usage-rollup"};
    std::optional<ZoneScope> m_zone;
    database::SharedDatabase m_db;
    std::uint32_t m_seed = 20250305;
    int m_rows = 0;
    bool m_held_elsewhere = false;
};

TEST_P(RollupEquality, EveryRangeAndFilterMatchesTheRawStatements) { expect_same_everywhere(true); }

TEST_P(RollupEquality, RequestPagesMatchTheRawStatements) {
    expect_same_pages_everywhere();
    // Rows sharing a second (kept in the order the raw statement gives them) and their twins,
    // then proxy rows removed so that their twins are shown again.
    for (int i = 0; i < 9; ++i) {
        LogRow r = random_row("claude", "p-claude", "proxy", local(3, 20, 10, 0));
        r.status = 200;
        add(r);
        LogRow twin = r;
        twin.id = fmt::format("tied-twin-{}", i);
        twin.provider = "_session";
        twin.source = "session_log";
        twin.at = local(3, 20, 10, 0) + (i % 3) * 250;
        add(twin);
    }
    // On the session-heavy days an OpenCode entry without cache-creation tokens is the twin
    // of a proxy row only under the rule for a set of rows.
    LogRow proxy = random_row("opencode", "p-oc", "proxy", local(3, 21, 15, 0));
    proxy.status = 200;
    proxy.cache_creation = 60;
    add(proxy);
    LogRow open_twin = proxy;
    open_twin.id = "opencode-twin";
    open_twin.provider = "_opencode_session";
    open_twin.source = "opencode_session";
    open_twin.cache_creation = 0;
    open_twin.at += 90;
    add(open_twin);
    expect_same_pages_everywhere();
    exec("DELETE FROM proxy_request_logs WHERE rowid IN (SELECT rowid FROM proxy_request_logs WHERE data_source = "
         "'proxy' ORDER BY rowid LIMIT 200)");
    expect_same_pages_everywhere();
}

TEST_P(RollupEquality, DeepPagesAroundSpanEdgesMatchTheRawStatements) {
    // Deep pages leave out whole days, hours and quarters of newer rows by their sums: rows
    // tied on the first second of a span, on its last one and the second after, and twins
    // across a span edge must keep their places on every page.
    const std::int64_t day = 1741737600; // 2025-03-12 00:00 UTC
    // Enough newer rows that the pages around the edges lie deep enough to skip by sums.
    for (int i = 0; i < 1200; ++i)
        add(random_row(i % 2 ? "claude" : "codex", i % 2 ? "p-claude" : "p-codex", "proxy", day + 86400 + i * 907));
    for (const std::int64_t edge : {day, day + 3600 * 5, day + 900 * 30, day - 86400}) {
        for (int i = 0; i < 6; ++i) {
            LogRow r = random_row(i % 2 ? "claude" : "codex", i % 2 ? "p-claude" : "p-codex", "proxy", edge);
            r.status = 200;
            r.at = edge + (i % 3 == 0 ? -1 : 0);
            add(r);
            LogRow twin = r;
            twin.id = fmt::format("edge-twin-{}-{}", edge, i);
            twin.provider = "_session";
            twin.source = "session_log";
            twin.at = r.at + (i % 2 ? -300 : 300);
            add(twin);
        }
        add(random_row("claude", "p-claude", "proxy", edge + 1));
    }
    const std::vector<std::pair<const char*, LogFilters>> filters = {
        {"all", {}},
        {"month", {.start_date = local(3, 1, 0, 0), .end_date = local(3, 31, 0, 0)}},
        {"claude of the month",
         {.app_type = "claude", .start_date = local(3, 1, 0, 0), .end_date = local(3, 31, 0, 0)}},
        {"one model", {.model = "priced-x"}},
    };
    for (const auto& [name, f] : filters) expect_same_pages(f, name);
}

TEST_P(RollupEquality, ChangesBehindTheSumsAreFoldedIn) {
    expect_same_everywhere(false); // sums built

    // New rows, some in long-summed quarters, one the twin of an old proxy row.
    for (int i = 0; i < 40; ++i) add(random_row("claude", "p-claude", "proxy", local(3, 12, 8, 0) + i * 777));
    LogRow twin = random_row("claude", "_session", "session_log", local(3, 12, 8, 0) + 120);
    add(twin);
    expect_same_everywhere(false);

    // New rows in hours days apart: each hour's sums are refreshed as a piece of its own, on
    // threads of their own.
    for (int day = 0; day < 6; ++day) {
        add(random_row("claude", "p-claude", "proxy", local(3, 2 + 4 * day, 10, 0) + day * 61));
        add(random_row("codex", "_codex_session", "codex_session", local(3, 2 + 4 * day, 10, 0) + day * 61));
    }
    expect_same_everywhere(false);

    // Proxy rows removed (their twins count again), rows moved in time, costs repriced.
    exec("DELETE FROM proxy_request_logs WHERE rowid IN (SELECT rowid FROM proxy_request_logs WHERE data_source = "
         "'proxy' ORDER BY rowid LIMIT 120)");
    exec("UPDATE proxy_request_logs SET created_at = created_at + 2000 WHERE rowid % 17 = 0");
    exec("UPDATE proxy_request_logs SET total_cost_usd = '0.004200' WHERE rowid % 23 = 0");
    expect_same_everywhere(false);

    // A reset of one client's imports, then the newest rows deleted and their rowids reused.
    exec("DELETE FROM proxy_request_logs WHERE data_source = 'codex_session'");
    exec("DELETE FROM proxy_request_logs WHERE rowid > (SELECT MAX(rowid) - 5 FROM proxy_request_logs)");
    for (int i = 0; i < 5; ++i) add(random_row("gemini", "p-gem", "proxy", local(3, 26, 3, 0) + i * 60));
    expect_same_everywhere(false);
}

// While another holds the connection (the index build behind a sync run holds it an index at
// a time), the statistics read sums that are up to date on the reading connection and give the
// same figures; sums that miss a committed row are brought up to date once the holder lets go.
TEST_P(RollupEquality, AnotherHolderOfTheConnectionDoesNotDelayUpToDateSums) {
    m_held_elsewhere = true;
    expect_same_everywhere(true);
    ZoneScope other(std::string(GetParam()) == "Asia/Kathmandu" ? "America/New_York" : "Asia/Kathmandu");
    expect_same_everywhere(false);

    const auto before = query_usage_summary(*m_db, {});
    ASSERT_TRUE(before);
    add(random_row("claude", "p-claude", "proxy", local(3, 12, 8, 0)));
    std::optional held(m_db->lock());
    ASSERT_TRUE(*held);
    auto asked = std::async(std::launch::async, [&] { return query_usage_summary(*m_db, {}); });
    while (m_db->plain_lock_waiters() < 1) std::this_thread::yield();
    held.reset();
    const auto after = asked.get();
    ASSERT_TRUE(after) << after.error().display();
    EXPECT_EQ(after->total_requests, before->total_requests + 1);
}

TEST_P(RollupEquality, ATableRebuiltWithoutTheTriggersIsSummedAfresh) {
    expect_same_everywhere(false);
    // A migration that rebuilds the request log drops its triggers; changes made then are
    // unseen by the sums, which must therefore start over.
    exec("DROP TRIGGER usage_rollup_row_deleted");
    exec("DROP TRIGGER usage_rollup_row_updated");
    exec("DELETE FROM proxy_request_logs WHERE rowid % 3 = 0");
    exec("UPDATE proxy_request_logs SET output_tokens = output_tokens + 1000");
    expect_same_everywhere(false);
}

TEST_P(RollupEquality, ALogStoredNewestFirstMatchesTheRawStatements) {
    // Rows stored newest first (a log restored in that order) are read from the late end of
    // the time index: the sums must not depend on the order their rows are read in.
    exec("CREATE TEMP TABLE newest_first AS SELECT * FROM proxy_request_logs ORDER BY created_at DESC, request_id");
    exec("DELETE FROM proxy_request_logs");
    exec("INSERT INTO proxy_request_logs SELECT * FROM newest_first ORDER BY created_at DESC, request_id");
    exec("DROP TABLE newest_first");
    expect_same_everywhere(false);
}

// Sums kept under an earlier layout of the tables (keyed by their texts, before the keys
// were numbered) are never read: they are summed afresh.
TEST_P(RollupEquality, SumsOfAnEarlierLayoutAreSummedAfresh) {
    expect_same_everywhere(false);
    exec("UPDATE usage_rollup_quarters SET figures = (SELECT figures FROM usage_rollup_quarters ORDER BY q LIMIT 1)");
    exec("UPDATE usage_rollup_state SET layout = layout - 1");
    expect_same_everywhere(false);
}

TEST_P(RollupEquality, DaySumsOfAnotherZoneAreNotReused) {
    expect_same_everywhere(false);
    ZoneScope other(std::string(GetParam()) == "Asia/Kathmandu" ? "America/New_York" : "Asia/Kathmandu");
    expect_same_everywhere(false);
}

TEST_P(RollupEquality, FirstTokenTimesOfEveryWidthKeepTheirMedians) {
    // Sums store first-token times in the narrowest width that holds them; one sum row with
    // a time past 16 bits or past 32 bits among short ones, merged with rows of short times
    // only, must still give the exact medians.
    const std::int64_t wide[] = {70'000, 65'536, 4'294'967'296, 5'000'000'123, 4'294'967'295};
    for (int i = 0; i < 30; ++i) {
        LogRow r = random_row("claude", "p-claude", "proxy", local(3, 14, 6, 0) + i * 1013);
        r.status = 200;
        r.first_token = i % 3 == 0 ? wide[(i / 3) % 5] : 40 + i;
        add(r);
    }
    expect_same_everywhere(false);
}

TEST_P(RollupEquality, StoredValuesOfOtherKindsAreJudgedAsSQLiteJudgesThem) {
    // Twins are matched outside SQL for rows of plain integers and texts; a real number or
    // a text where a number belongs (written by hand or by an old build) must still give what
    // the statements give: a fractional status counts as success, equal reals are equal
    // tokens and so are equal texts.
    for (int i = 0; i < 12; ++i) {
        LogRow proxy = random_row("claude", "p-claude", "proxy", local(3, 16, 9, 0) + i * 4001);
        proxy.status = 200;
        add(proxy);
        LogRow twin = proxy;
        twin.id = fmt::format("odd-twin-{}", i);
        twin.app = "claude";
        twin.provider = "_session";
        twin.source = "session_log";
        twin.at = proxy.at + 300;
        add(twin);
        const std::string ids = fmt::format("('{}', '{}')", proxy.id, twin.id);
        switch (i % 4) {
        case 0:
            exec(fmt::format("UPDATE proxy_request_logs SET status_code = 200.5 WHERE request_id = '{}'", proxy.id));
            break;
        case 1:
            exec(fmt::format("UPDATE proxy_request_logs SET input_tokens = '300x' WHERE request_id IN {}", ids));
            break;
        case 2:
            exec(fmt::format("UPDATE proxy_request_logs SET cache_creation_tokens = 'many' WHERE request_id IN {}",
                             ids));
            break;
        default:
            exec(fmt::format("UPDATE proxy_request_logs SET created_at = created_at + 0.25 WHERE request_id = '{}'",
                             twin.id));
            break;
        }
    }
    expect_same_everywhere(false);
}

TEST_P(RollupEquality, DenseHoursWrittenManyRowsAtATimeMatchTheRawStatements) {
    // Sums are written many rows to a statement: hours dense enough to fill several such
    // statements per table (and leave a remainder), summed in the first build and again
    // after a change.
    const char* apps[] = {"claude", "codex", "gemini"};
    for (int i = 0; i < 700; ++i)
        add(random_row(apps[i % 3], i % 2 ? "p-claude" : "p-codex", i % 5 ? "proxy" : "session_log",
                       local(3, 18, 2, 0) + i * 23));
    expect_same_everywhere(false);
    exec("UPDATE proxy_request_logs SET output_tokens = output_tokens + 7 WHERE rowid % 5 = 0");
    expect_same_everywhere(false);
}

TEST_P(RollupEquality, RowsOfTheCallersOpenTransactionAreSummed) {
    expect_same_everywhere(false);
    // Rows spread over many days are summed on reading connections of their own, which
    // would not see rows the caller has not committed yet.
    exec("BEGIN");
    for (int i = 0; i < 60; ++i) add(random_row("codex", "p-codex", "proxy", local(3, 6, 1, 0) + i * 45'007));
    expect_same_everywhere(false);
    exec("COMMIT");
}

INSTANTIATE_TEST_SUITE_P(Zones, RollupEquality,
                         ::testing::Values("UTC", "America/New_York", "Asia/Kathmandu", "Australia/Lord_Howe"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (c == '/') c = '_';
                             return n;
                         });

// Day starts are asked for again and again; switching zones in between must give each zone
// its own, including a date whose midnight a clock change skips.
TEST(LocalDayStart, EachZoneKeepsItsOwnMidnightsAcrossSwitches) {
    struct Case {
        const char* zone;
        int month, day;
        std::int64_t first_second;
    };
    const Case cases[] = {
        {"UTC", 3, 9, 1741478400},
        {"Asia/Kathmandu", 3, 9, 1741457700},
        {"America/Santiago", 9, 7, 1757217600}, // clocks go from 00:00 to 01:00
        {"America/Santiago", 9, 8, 1757300400},
    };
    ZoneScope scope("UTC");
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases) {
            ZoneScope::set(c.zone);
            EXPECT_EQ(database::usage_rollup_local_day_start(2025, c.month, c.day), c.first_second)
                << c.zone << " 2025-" << c.month << "-" << c.day << " round " << round;
        }
}

// Every statistic catches the sums up first; that must not make SQLite parse the
// connection's statements anew (the row read kept with the connection would be parsed again
// for every statistic).
TEST(RollupCatchUp, LeavesTheConnectionsStatementsPrepared) {
    test::TempDir tmp{"quvix-rollup-catch-up"};
    auto db = database::open_main_database(tmp.path());
    ASSERT_TRUE(db) << db.error().display();
    auto lock = (*db)->lock();
    ASSERT_TRUE(lock);
    auto& conn = lock->conn();
    ASSERT_TRUE(database::usage_rollup_catch_up(conn));
    auto stmt = conn.prepare("SELECT COUNT(*) FROM proxy_request_logs");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->step());
    stmt->reset();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(database::usage_rollup_catch_up(conn));
    ASSERT_TRUE(stmt->step());
    EXPECT_EQ(sqlite3_stmt_status(stmt->raw(), SQLITE_STMTSTATUS_REPREPARE, 0), 0);
}

// A build of many new rows writes with a larger page cache of its own and commits without
// copying the log back, which the handle's own thread does after it; the connection keeps its
// own settings for everything after it, and the sums, those of the rows, reach the file itself.
TEST(RollupCatchUp, ALargeBuildLeavesTheConnectionsSettingsAsTheyWereAndItsSumsInTheFile) {
    test::TempDir tmp{"quvix-rollup-large-build"};
    auto db = database::open_main_database(tmp.path());
    ASSERT_TRUE(db) << db.error().display();
    auto lock = (*db)->lock();
    ASSERT_TRUE(lock);
    auto& conn = lock->conn();
    ASSERT_TRUE(conn.exec("PRAGMA cache_size = -4321; PRAGMA synchronous = FULL; PRAGMA wal_autocheckpoint = 777"));
    ASSERT_TRUE(conn.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) INSERT INTO "
        "proxy_request_logs (request_id, provider_id, app_type, model, input_tokens, output_tokens, "
        "cache_read_tokens, cache_creation_tokens, total_cost_usd, latency_ms, status_code, created_at, data_source) "
        "SELECT 'bulk-' || i, 'p', 'claude', 'm', i % 100, 1, 0, 0, '0.001', 100, 200, 1741737600 + i * 37, 'proxy' "
        "FROM n"));
    ASSERT_TRUE(database::usage_rollup_catch_up(conn, &**db));
    for (const auto& [pragma, want] :
         {std::pair{"cache_size", -4321}, {"synchronous", 2}, {"wal_autocheckpoint", 777}}) {
        auto now = conn.prepare(fmt::format("PRAGMA {}", pragma));
        ASSERT_TRUE(now && now->step());
        EXPECT_EQ(now->integer_or_zero(0), want) << pragma;
    }
    // The file alone, without the log beside it, holds the sums once the copy has run.
    (*db)->wait_for_log_copies();
    test::TempDir copy{"quvix-rollup-large-build-file"};
    std::filesystem::copy_file(tmp.path() / database::kDatabaseFileName, copy.path() / database::kDatabaseFileName);
    auto file = database::Connection::open(copy.path() / database::kDatabaseFileName);
    ASSERT_TRUE(file);
    auto state = file->prepare("SELECT watermark, (SELECT COUNT(*) FROM usage_rollup_hours) FROM usage_rollup_state");
    ASSERT_TRUE(state && state->step());
    EXPECT_EQ(state->integer_or_zero(0), 60000);
    EXPECT_GT(state->integer_or_zero(1), 0);
    auto sums =
        database::usage_rollup_sum(conn, std::nullopt, std::nullopt, database::RollupTwinMode::keep_all, {}, false);
    ASSERT_TRUE(sums && sums->size() == 1);
    EXPECT_EQ(sums->front().figures.requests, 60000);
    EXPECT_EQ(sums->front().figures.billed_input, 60000 / 100 * (99 * 100 / 2));
}

// Every row of the sums' tables, as stored (blobs byte for byte), table by table.
std::string rollup_tables_text(database::Connection& conn) {
    std::string out;
    for (const char* table :
         {"usage_rollup_quarters", "usage_rollup_hours", "usage_rollup_days", "usage_rollup_app_quarters",
          "usage_rollup_app_hours", "usage_rollup_app_days", "usage_rollup_app_minutes", "usage_rollup_day_spans",
          "usage_rollup_keys", "usage_rollup_dirty", "usage_rollup_state"}) {
        auto rows = conn.prepare(fmt::format("SELECT * FROM {}", table));
        EXPECT_TRUE(rows) << table;
        if (!rows) continue;
        out += table;
        out += '\n';
        while (true) {
            auto more = rows->step();
            EXPECT_TRUE(more) << table;
            if (!more || !*more) break;
            for (int i = 0; i < sqlite3_column_count(rows->raw()); ++i) {
                const int type = sqlite3_column_type(rows->raw(), i);
                const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(rows->raw(), i));
                const int size = sqlite3_column_bytes(rows->raw(), i);
                out += fmt::format("{}:", type);
                for (int b = 0; b < size; ++b) out += fmt::format("{:02x}", bytes[b]);
                out += ' ';
            }
            out += '\n';
        }
    }
    return out;
}

// A first build's pieces read ahead on readers of their own, while the time index is still
// being built, give the sums a catch-up reads itself, byte for byte: the rows come in the
// order the index gives them, whether the log was written oldest or newest first, rows of
// the same second and lists of first-token times included. A row of the log written through
// the connection in between (added, changed or removed) makes the catch-up read the rows
// again; a cursor written meanwhile does not.
TEST(RollupReadAhead, GivesTheSumsOfACatchUpThatReadsTheRowsItself) {
    struct Case {
        const char* name;
        const char* order;  // of the import's rows
        const char* change; // written through the connection between the read-ahead and the catch-up
        bool used;
    };
    const Case cases[] = {
        {"oldest first", "", "", true},
        {"newest first", " ORDER BY at DESC", "", true},
        {"a cursor written", "",
         "INSERT INTO session_log_sync (file_path, last_modified, last_line_offset, last_synced_at) VALUES "
         "('/x.jsonl', 1, 2, 3)",
         true},
        {"a row changed", "", "UPDATE proxy_request_logs SET output_tokens = 7 WHERE request_id = 'ra-500'", false},
        {"a row removed", " ORDER BY at DESC", "DELETE FROM proxy_request_logs WHERE request_id = 'ra-900'", false},
        {"a row added", "",
         "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, "
         "created_at) VALUES ('late', 'p0', 'claude', 'm1', 10, 200, 1741737700)",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp{"quvix-rollup-read-ahead"};
        auto db = database::open_main_database(tmp.path());
        ASSERT_TRUE(db) << db.error().display();
        {
            auto lock = (*db)->lock();
            ASSERT_TRUE(lock);
            // Session rows of two clients and proxy rows (some of them twins of a session row),
            // 28 days of them with several rows in many a second, first-token times on most.
            ASSERT_TRUE(lock->conn().exec(fmt::format(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000), r AS (SELECT i, "
                "1741737600 + ((i * 7919) % 40000) * 61 AS at FROM n) INSERT INTO proxy_request_logs (request_id, "
                "provider_id, app_type, model, input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, "
                "total_cost_usd, latency_ms, first_token_ms, status_code, created_at, data_source) SELECT 'ra-' || i, "
                "'p' || (i % 3), CASE i % 2 WHEN 0 THEN 'claude' ELSE 'codex' END, 'm' || (i % 4), i % 1000, "
                "(i * 7) % 500, (i * 3) % 200, i % 50, printf('%.6f', (i % 997) / 1000.0), 100 + i % 3000, CASE "
                "WHEN i % 3 = 0 THEN NULL ELSE 50 + (i * 13) % 900 END, CASE WHEN i % 17 = 0 THEN 500 ELSE 200 END, "
                "at, CASE i % 5 WHEN 0 THEN 'proxy' WHEN 1 THEN 'codex_session' ELSE 'session_log' END FROM r{}",
                c.order)));
            // As a bulk import leaves it: the time index is built after the import's answer.
            ASSERT_TRUE(lock->conn().exec("DROP INDEX idx_request_logs_created_at"));
        }
        std::shared_ptr<database::UsageRollupReadAhead> ahead;
        {
            auto lock = (*db)->lock();
            ASSERT_TRUE(lock);
            ahead = database::usage_rollup_read_ahead(lock->conn());
            ASSERT_TRUE(ahead);
        }
        std::string read_ahead;
        {
            auto lock = (*db)->lock();
            ASSERT_TRUE(lock);
            auto& conn = lock->conn();
            ASSERT_TRUE(conn.exec("CREATE INDEX idx_request_logs_created_at ON proxy_request_logs(created_at)"));
            if (*c.change) {
                ASSERT_TRUE(conn.exec(c.change));
            }
            ASSERT_TRUE(database::usage_rollup_catch_up(conn, &**db, ahead.get()));
            EXPECT_EQ(ahead->used(), c.used);
            read_ahead = rollup_tables_text(conn);
        }
        ahead.reset();
        auto lock = (*db)->lock();
        ASSERT_TRUE(lock);
        auto& conn = lock->conn();
        // Summed afresh, the rows read by the catch-up itself.
        ASSERT_TRUE(conn.exec("DROP TABLE usage_rollup_state"));
        ASSERT_TRUE(database::usage_rollup_catch_up(conn, &**db));
        const std::string afresh = rollup_tables_text(conn);
        EXPECT_GT(afresh.size(), 100'000U);
        EXPECT_TRUE(read_ahead == afresh) << "the sums differ";
    }
}

// Totals read on the reading connection are kept between statistics only while nothing was
// committed: a row written and summed on the shared connection shows at the reader's next
// total, and a total of other filters or another twin rule is never taken for the kept one.
TEST(RollupTotalsOnTheReader, FollowEveryCommitAndKeepFiltersApart) {
    test::TempDir tmp{"quvix-rollup-reader-totals"};
    auto db = database::open_main_database(tmp.path());
    ASSERT_TRUE(db) << db.error().display();
    const auto write = [&](const LogRow& row) {
        auto lock = (*db)->lock();
        ASSERT_TRUE(lock);
        ASSERT_TRUE(test::insert_log_row(lock->conn(), row)) << row.id;
        ASSERT_TRUE(database::usage_rollup_catch_up(lock->conn()));
    };
    const std::int64_t t = 1741737600;
    write(LogRow{.id = "a", .app = "claude", .input = 10, .at = t});
    write(LogRow{.id = "b", .app = "codex", .input = 20, .at = t + 4000});
    // A session row with the codex request as its twin: the set rule leaves it out.
    write(LogRow{.id = "c", .app = "codex", .input = 20, .at = t + 4030, .source = "codex_session"});
    const auto totals = [&](const database::RollupFilters& f, database::RollupTwinMode mode) -> std::int64_t {
        auto reader = (*db)->lock_reader();
        EXPECT_TRUE(reader);
        if (!reader) return -1;
        auto sums = database::usage_rollup_sum(reader->conn(), std::nullopt, std::nullopt, mode, f, false);
        EXPECT_TRUE(sums) << sums.error().display();
        return sums && !sums->empty() ? sums->front().figures.requests : 0;
    };
    using Mode = database::RollupTwinMode;
    const database::RollupFilters all, codex{.app_type = "codex"};
    struct Ask {
        const database::RollupFilters& filters;
        Mode mode;
        std::int64_t before, after;
    };
    const Ask asks[] = {{all, Mode::keep_all, 3, 4}, {codex, Mode::keep_all, 2, 3}, {all, Mode::set, 2, 3}};
    for (int round = 0; round < 2; ++round)
        for (const Ask& a : asks) EXPECT_EQ(totals(a.filters, a.mode), a.before) << "round " << round;
    write(LogRow{.id = "d", .app = "codex", .input = 40, .at = t + 8000});
    for (const Ask& a : asks) EXPECT_EQ(totals(a.filters, a.mode), a.after);
}

// London's day of the spring clock change starts when UTC's does and lasts 23 hours: read in
// UTC, its kept day sum must not stand for UTC's 24-hour day (the hour after it would be lost).
TEST(RollupDaySums, ADayOfTheSameStartButAnotherLengthIsSummedAgain) {
    ZoneScope zone("Europe/London");
    test::TempDir tmp{"quvix-rollup-day-length"};
    auto db = database::open_main_database(tmp.path());
    ASSERT_TRUE(db) << db.error().display();
    auto lock = (*db)->lock();
    ASSERT_TRUE(lock);
    auto& conn = lock->conn();
    const std::int64_t day = 1743292800; // 2025-03-30T00:00:00Z
    int n = 0;
    for (const std::int64_t at : {day - 86400, day + 36000, day + 84600, day + 3 * 86400})
        ASSERT_TRUE(test::insert_log_row(conn, LogRow{.id = fmt::format("r{}", n++), .input = 5, .at = at}));
    ASSERT_TRUE(database::usage_rollup_catch_up(conn));
    for (const char* name : {"Europe/London", "UTC"}) {
        ZoneScope::set(name);
        auto sums =
            database::usage_rollup_sum(conn, std::nullopt, std::nullopt, database::RollupTwinMode::keep_all, {}, false);
        ASSERT_TRUE(sums && sums->size() == 1) << name;
        EXPECT_EQ(sums->front().figures.requests, 4) << name;
        // Two ranges of one statistic that share the day: the second finds what the first
        // summed (or built) for it.
        auto both = database::usage_rollup_sum_ranges(conn, {{day - 86400, day + 4 * 86400}, {day, day + 2 * 86400}},
                                                      database::RollupTwinMode::keep_all, {}, false, false);
        ASSERT_TRUE(both && both->size() == 2 && !(*both)[0].empty() && !(*both)[1].empty()) << name;
        EXPECT_EQ((*both)[0].front().figures.requests, 4) << name;
        EXPECT_EQ((*both)[1].front().figures.requests, 2) << name;
    }
}

} // namespace
} // namespace quvix::services::usage
