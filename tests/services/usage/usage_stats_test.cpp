// The usage dashboard's figures over a generated request log: a week of requests of several
// clients, providers and models with known totals (including session-log twins of proxy
// requests and daily roll-ups of older days) must come out exactly, through every query.

#include "services/usage/usage_stats.h"

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "database/local_time.h"
#include "database/usage_rollup.h"
#include "database/usage_sql.h"
#include "support/request_log_rows.h"
#include "support/temp_home.h"

namespace quvix::services::usage {
namespace {

using test::LogRow;
using test::RollupRow;

// Fills a temporary database with request rows and daily roll-ups, then compares the answers of
// the usage queries with figures the tests work out on their own. The fixture opens the database
// and lends its locked connection to the insert helpers; the queries get the shared handle after
// that lock is released. generate() inserts rows and, in the same pass, adds the ones that should
// count to Totals kept overall and by day, app, model and provider, so it must run before a test
// reads those maps. expect_summary compares one returned summary with one Totals. Costs are summed
// as whole millionths and printed with six decimals, so 1250000 becomes 1.250000 and no rounding
// enters the comparison.
std::string micro_text(std::int64_t micro) { return fmt::format("{}.{:06}", micro / 1000000, micro % 1000000); }

// Turns a local wall time into Unix seconds. The result is dereferenced at once, so callers must
// pass a time that exists in the local zone.
std::int64_t local_at(int y, int m, int d, int h, int min) {
    return *database::local_wall_time_to_unix(y, m, d, h, min);
}

// Expected figures for one group of requests. The tokens are held in four separate sums because
// the queries add them up differently: summaries count all four, trend points only input and
// output.
struct Totals {
    std::uint64_t requests = 0, successes = 0, input = 0, output = 0, cache_creation = 0, cache_read = 0;
    std::int64_t micro = 0;
    // Takes the billed input and the cost as arguments instead of reading them from the row:
    // r.input may still contain cached tokens, and r.cost is text. A status below 300 counts as a
    // success, so the generated 500 rows add to requests but not to successes.
    void add(std::uint64_t billed, const LogRow& r, std::int64_t cost) {
        ++requests;
        successes += r.status < 300 ? 1 : 0;
        input += billed;
        output += static_cast<std::uint64_t>(r.output);
        cache_creation += static_cast<std::uint64_t>(r.cache_creation);
        cache_read += static_cast<std::uint64_t>(r.cache_read);
        micro += cost;
    }
    // This is the expected real_total_tokens of a summary and total_tokens of the model and
    // provider lists.
    std::uint64_t all_tokens() const { return input + output + cache_creation + cache_read; }
};

// Googletest builds a new fixture object for each test, so the database, the expected totals and
// the twin counter start out empty every time.
class UsageStatsHome : public ::testing::Test {
  protected:
    // A fatal failure here makes googletest skip the test body, so no test runs with a null m_db.
    void SetUp() override {
        auto opened = database::open_main_database(m_tmp.path());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        m_db = *opened;
    }
    // Runs f while the connection lock is held and releases it on return. If the lock can't be
    // taken, f doesn't run. A fatal assertion inside f leaves only f, so the test goes on after it
    // with the failure recorded.
    template <class F> void with_conn(F&& f) {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock);
        f(lock->conn());
    }
    // Inserts one raw request and leaves the expected totals alone; tests with hand-written rows
    // state their figures themselves. A failed insert is reported with the row's id.
    void add(const LogRow& r) {
        with_conn([&](database::Connection& c) { ASSERT_TRUE(test::insert_log_row(c, r)) << r.id; });
    }
    void add_rollup(const RollupRow& r) {
        with_conn([&](database::Connection& c) { ASSERT_TRUE(test::insert_rollup_row(c, r)) << r.date; });
    }

    // Five days of raw rows (2025-06-01 .. 06-05) and two days of roll-ups before them.
    void generate() {
        struct Client {
            const char* app;
            const char* provider;
            const char* source;
            bool cache_in_input;
        };
        // The last flag tells whether r.input already includes the tokens read from the cache. Two
        // clients share the provider p-claude, so the provider figures must be kept apart by app
        // as well.
        const Client clients[] = {{"claude", "p-claude", "proxy", false},
                                  {"claude-desktop", "p-claude", "proxy", false},
                                  {"codex", "_codex_session", "codex_session", true},
                                  {"gemini", "p-gemini", "proxy", true}};
        const char* models[] = {"model-a", "model-b", "model-c"};
        std::uint32_t seed = 12345;
        // A fixed linear congruential generator makes the rows repeatable, which the random
        // facilities of the standard library don't promise across platforms for their
        // distributions. The low eight bits are dropped because they repeat quickly. The first
        // call turns 12345 into 3554416254, and after the shift its remainder by 4 is 2, which
        // picks the codex client. Adding or moving a draw changes every row after it.
        const auto next = [&seed](std::uint32_t mod) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % mod;
        };
        int n = 0;
        for (int day = 1; day <= 5; ++day) {
            const std::string date = fmt::format("2025-06-{:02}", day);
            // 40 rows on each of five days give the 200 requests that the log page test expects as
            // its total.
            for (int i = 0; i < 40; ++i) {
                const Client& cl = clients[next(4)];
                LogRow r;
                // The counter n runs on across the days, so the ids stay unique over the whole
                // log.
                r.id = fmt::format("r{:04}", n++);
                r.app = cl.app;
                r.provider = cl.provider;
                r.source = cl.source;
                r.model = models[next(3)];
                r.cache_read = next(500);
                // Keeping input at or above cache_read also keeps the subtraction for billed from
                // going negative before it is cast to an unsigned type.
                r.input = r.cache_read + next(3000); // never below the cache it may contain
                r.output = next(2000);
                // Clients whose input includes the cache write no cache tokens here, and they also
                // use up no draw for it, so the number of draws per row depends on the client.
                r.cache_creation = cl.cache_in_input ? 0 : next(300);
                r.status = next(10) == 0 ? 500 : 200;
                // C++ leaves open which of the two draws is made first. The expected totals don't
                // depend on it, since either way the row stays within its local day.
                r.at = local_at(2025, 6, day, static_cast<int>(next(24)), static_cast<int>(next(60)));
                // Adding 1 keeps the cost above zero, so no generated row looks like one still
                // waiting to be priced. The range is 0.000001 to 0.005000.
                const std::int64_t micro = next(5000) + 1;
                r.cost = micro_text(micro);
                add(r);
                // Cached tokens must not be counted twice. With an input of 1200 and 300 read from
                // the cache, a codex or gemini row bills 900, while a claude row bills the full
                // 1200.
                const std::uint64_t billed =
                    static_cast<std::uint64_t>(cl.cache_in_input ? r.input - r.cache_read : r.input);
                // Only the per-app figures fold claude-desktop into claude. The provider key below
                // keeps the app as it was logged, so p-claude ends up with two entries.
                const std::string app = r.app == "claude-desktop" ? "claude" : r.app;
                all.add(billed, r, micro);
                per_day[date].add(billed, r, micro);
                per_app[app].add(billed, r, micro);
                per_model[r.model].add(billed, r, micro);
                per_provider[r.provider + "|" + r.app].add(billed, r, micro);
                // Every fifth successful Claude proxy request was also read from its session log.
                if (std::string(cl.app) == "claude" && r.status == 200 && i % 5 == 0) {
                    // The twin has the same tokens and status but another id, provider and source,
                    // and comes two minutes later. It is inserted without being added to any
                    // expected total, so a query that failed to recognise it would show one
                    // request and 0.500000 too much.
                    LogRow twin = r;
                    twin.id = r.id + "-session";
                    twin.provider = "_session";
                    twin.source = "session_log";
                    twin.at = r.at + 120;
                    twin.cost = "0.5";
                    add(twin);
                    // i counts the rows of one day, so at most eight rows a day can get a twin.
                    // The counter lets a test make sure that the draws produced at least one.
                    ++twins;
                }
            }
        }
        // Older days live only as daily roll-ups.
        for (const auto& [date, model] : {std::pair{"2025-05-30", "model-a"}, std::pair{"2025-05-31", "model-d"}}) {
            // The row names no app, and the expected totals below file it under claude. Model-d
            // occurs in no raw row, which lets a filter on it pick out the roll-up alone.
            RollupRow r{.date = date,
                        .provider = "p-claude",
                        .model = model,
                        .requests = 10,
                        .successes = 9,
                        .input = 1000,
                        .output = 500,
                        .cache_read = 100,
                        .cache_creation = 50,
                        .cost = "1.25"};
            add_rollup(r);
            // Totals::add counts a single request, so the ten requests of a roll-up are put in by
            // field. The cost text 1.25 is 1250000 millionths.
            Totals rollup;
            rollup.requests = 10;
            rollup.successes = 9;
            rollup.input = 1000;
            rollup.output = 500;
            rollup.cache_read = 100;
            rollup.cache_creation = 50;
            rollup.micro = 1250000;
            // Indexing the maps creates entries that don't exist yet, as for the two roll-up days.
            // The pointers stay valid because inserting into a std::map doesn't move its elements.
            for (Totals* t : {&all, &per_day[date], &per_app["claude"], &per_model[model],
                              &per_provider[std::string("p-claude|claude")]}) {
                t->requests += rollup.requests;
                t->successes += rollup.successes;
                t->input += rollup.input;
                t->output += rollup.output;
                t->cache_read += rollup.cache_read;
                t->cache_creation += rollup.cache_creation;
                t->micro += rollup.micro;
            }
        }
    }

    // Covers seven whole local days, from midnight on 30 May to 23:59:59 on 5 June. The 59 seconds
    // matter: without them the last day would not be whole. The three remaining filters are left
    // empty.
    UsageStatsFilters week() const {
        return UsageStatsFilters{local_at(2025, 5, 30, 0, 0), local_at(2025, 6, 5, 23, 59) + 59, {}, {}, {}};
    }

    // Declared before m_db so that it is destroyed after it: the fixture lets go of its database
    // handle before the directory object goes away.
    test::TempDir m_tmp{"quvix-usage-stats"};
    database::SharedDatabase m_db;
    Totals all;
    std::map<std::string, Totals> per_day, per_app, per_model, per_provider;
    int twins = 0;
};

// Needs totals with at least one request and some input or cache tokens, since both rates divide
// by them. Costs are compared as text, so the six decimals are checked too.
void expect_summary(const UsageSummary& s, const Totals& t) {
    EXPECT_EQ(s.total_requests, t.requests);
    EXPECT_EQ(s.total_cost, micro_text(t.micro));
    EXPECT_EQ(s.total_input_tokens, t.input);
    EXPECT_EQ(s.total_output_tokens, t.output);
    EXPECT_EQ(s.total_cache_creation_tokens, t.cache_creation);
    EXPECT_EQ(s.total_cache_read_tokens, t.cache_read);
    EXPECT_EQ(s.real_total_tokens, t.all_tokens());
    // What was read from the cache, of everything the model was given.
    const double cache_base = static_cast<double>(t.input + t.cache_creation + t.cache_read);
    // Leaves this helper before a division by zero; the calling test carries on. For the figures
    // of one roll-up the base is 1000 + 50 + 100 = 1150, and the hit rate 100 / 1150, about 0.087.
    ASSERT_GT(cache_base, 0.0);
    EXPECT_NE(t.cache_read, t.cache_creation); // so the two cannot stand in for each other
    EXPECT_DOUBLE_EQ(s.cache_hit_rate, static_cast<double>(t.cache_read) / cache_base);
    // The success rate is a percentage, unlike the hit rate, which is a fraction: 9 of 10 requests
    // give 90.
    EXPECT_FLOAT_EQ(s.success_rate, static_cast<float>(t.successes) / static_cast<float>(t.requests) * 100.0f);
}

TEST_F(UsageStatsHome, TotalsAreExactThroughEveryQuery) {
    generate();
    // Without a single twin, the totals would match even if no query left duplicates out.
    ASSERT_GT(twins, 0);

    auto summary = query_usage_summary(*m_db, week());
    ASSERT_TRUE(summary) << summary.error().display();
    expect_summary(*summary, all);
    // Without bounds the same rows count (nothing lies outside the week).
    auto unbounded = query_usage_summary(*m_db, {});
    ASSERT_TRUE(unbounded);
    expect_summary(*unbounded, all);

    auto by_app = query_usage_summary_by_app(*m_db, week());
    ASSERT_TRUE(by_app);
    // Equal sizes, together with the lookup of each returned app below, show that no app is
    // missing and none is extra.
    ASSERT_EQ(by_app->size(), per_app.size());
    for (std::size_t i = 0; i < by_app->size(); ++i) {
        const auto& a = (*by_app)[i];
        SCOPED_TRACE(a.app_type);
        // Checked before indexing, because operator[] would quietly add an empty Totals for an
        // unknown app.
        ASSERT_TRUE(per_app.count(a.app_type));
        expect_summary(a.summary, per_app[a.app_type]);
        // The list runs from the most tokens to the fewest, and equal neighbours are allowed.
        if (i > 0) {
            EXPECT_GE((*by_app)[i - 1].summary.real_total_tokens, a.summary.real_total_tokens);
        }
    }

    auto models = query_model_stats(*m_db, week());
    ASSERT_TRUE(models);
    ASSERT_EQ(models->size(), per_model.size());
    for (const auto& m : *models) {
        SCOPED_TRACE(m.model);
        // An unexpected model would get an empty Totals here and fail on the request count.
        const Totals& t = per_model[m.model];
        EXPECT_EQ(m.request_count, t.requests);
        EXPECT_EQ(m.total_tokens, t.all_tokens());
        EXPECT_EQ(m.total_cost, micro_text(t.micro));
    }

    auto providers = query_provider_stats(*m_db, week());
    ASSERT_TRUE(providers);
    ASSERT_EQ(providers->size(), per_provider.size());
    for (const auto& p : *providers) {
        // A provider is listed once per app, so p-claude appears under both claude and
        // claude-desktop and the id alone would not be a unique key.
        const std::string key = p.provider_id + "|" + p.app_type;
        SCOPED_TRACE(key);
        ASSERT_TRUE(per_provider.count(key));
        const Totals& t = per_provider[key];
        EXPECT_EQ(p.request_count, t.requests);
        EXPECT_EQ(p.total_tokens, t.all_tokens());
        EXPECT_EQ(p.total_cost, micro_text(t.micro));
        // No providers rows were inserted, so a name has to fall back to the id; the session
        // provider is shown by a fixed label instead.
        if (p.provider_id == "_codex_session") {
            EXPECT_EQ(p.provider_name, "Codex (Session)");
        } else
            EXPECT_EQ(p.provider_name, p.provider_id);
    }
    // Dearest provider first. The costs are converted to numbers because text order would put
    // 10.000000 before 9.000000.
    for (std::size_t i = 1; i < providers->size(); ++i)
        EXPECT_GE(std::stod((*providers)[i - 1].total_cost), std::stod((*providers)[i].total_cost));

    auto trend = query_usage_trends(*m_db, week());
    ASSERT_TRUE(trend);
    // A range longer than a day gives one point per local day, here two days from the roll-ups and
    // five from raw rows.
    ASSERT_EQ(trend->size(), 7u);
    for (int i = 0; i < 7; ++i) {
        const auto day = database::add_days({2025, 5, 30}, i);
        const std::string date = database::format_day(day);
        SCOPED_TRACE(date);
        const auto& point = (*trend)[static_cast<std::size_t>(i)];
        EXPECT_EQ(point.date, database::local_midnight_rfc3339(day));
        const Totals& t = per_day[date];
        EXPECT_EQ(point.request_count, t.requests);
        EXPECT_EQ(point.total_cost, micro_text(t.micro));
        // Trend points leave the cache tokens out of total_tokens, in contrast to the model and
        // provider lists; cache reads have their own field.
        EXPECT_EQ(point.total_tokens, t.input + t.output);
        EXPECT_EQ(point.total_cache_read_tokens, t.cache_read);
    }

    auto page =
        query_request_logs(*m_db, LogFilters{.start_date = week().start_date, .end_date = week().end_date}, 0, 50);
    ASSERT_TRUE(page);
    // 5 days of 40 rows. The twins are left out, and the roll-ups have no single requests to list.
    // The total covers all pages, while data holds only the 50 rows of this one.
    EXPECT_EQ(page->total, 200u);
    EXPECT_EQ(page->data.size(), 50u);
}

TEST_F(UsageStatsHome, FiltersNarrowEveryQueryAlike) {
    generate();
    UsageStatsFilters codex = week();
    codex.app_type = "codex";
    auto s = query_usage_summary(*m_db, codex);
    ASSERT_TRUE(s);
    expect_summary(*s, per_app["codex"]);

    UsageStatsFilters by_label = week();
    // Only the codex client uses the session provider, so filtering by its display label must give
    // the same figures as filtering by app.
    by_label.provider_name = "Codex (Session)";
    auto labelled = query_usage_summary(*m_db, by_label);
    ASSERT_TRUE(labelled);
    expect_summary(*labelled, per_app["codex"]);

    // "claude" takes in claude-desktop; "claude-desktop" itself matches nothing once folded.
    UsageStatsFilters claude = week();
    claude.app_type = "claude";
    auto c = query_usage_summary(*m_db, claude);
    ASSERT_TRUE(c);
    expect_summary(*c, per_app["claude"]);
    claude.app_type = "claude-desktop";
    auto desktop = query_usage_summary(*m_db, claude);
    ASSERT_TRUE(desktop);
    EXPECT_EQ(desktop->total_requests, 0u);

    UsageStatsFilters model = week();
    // Model-d exists only in the roll-up of 31 May. Its ten requests are counted, but a roll-up
    // carries no timings, so the speed sums stay zero and there is no median.
    model.model = "model-d";
    auto md = query_model_stats(*m_db, model);
    ASSERT_TRUE(md);
    ASSERT_EQ(md->size(), 1u);
    EXPECT_EQ((*md)[0].request_count, 10u);
    EXPECT_EQ((*md)[0].speed.speed_output_tokens, 0u);
    EXPECT_FALSE((*md)[0].speed.first_token_median_ms);

    // A range from 10:00 cuts the first roll-up day off: only whole days of roll-ups count.
    UsageStatsFilters partial = week();
    partial.start_date = local_at(2025, 5, 30, 10, 0);
    auto p = query_usage_summary(*m_db, partial);
    ASSERT_TRUE(p);
    // 200 raw requests and 20 from the roll-ups make 220. Losing the ten of 30 May leaves 210, as
    // 31 May is still covered whole.
    EXPECT_EQ(p->total_requests, all.requests - 10);
}

TEST_F(UsageStatsHome, ModelKeysAndProviderNamesAsTheFiltersSeeThem) {
    // The inputs 1, 2 and 4 are chosen so that each possible sum tells which rows were grouped
    // together. This row has to be listed under its pricing model x, not under routed.
    add({.id = "priced-as", .provider = "gone", .model = "routed", .pricing_model = "x", .input = 1, .at = 10});
    // An empty pricing model doesn't count as a key, so this row falls back to its model.
    add({.id = "empty-pricing", .provider = "gone", .model = "routed", .pricing_model = "", .input = 2, .at = 11});
    with_conn([](database::Connection& c) {
        ASSERT_TRUE(c.execute("INSERT INTO providers (id, app_type, name, settings_config) VALUES "
                              "('named', 'claude', 'My Relay', '{}')"));
    });
    // The model is left at the helper's default, which shows up as the third key below.
    add({.id = "named-row", .provider = "named", .input = 4, .at = 12});
    auto models = query_model_stats(*m_db, {});
    ASSERT_TRUE(models);
    std::map<std::string, std::uint64_t> tokens;
    for (const auto& m : *models) tokens[m.model] = m.total_tokens;
    EXPECT_EQ(tokens, (std::map<std::string, std::uint64_t>{{"x", 1}, {"routed", 2}, {"claude-sonnet-4-5", 4}}));
    // A provider without a providers row is found by its id. Once it has a name, only the name
    // matches, so filtering for the id named finds nothing.
    for (const auto& [name, requests] :
         std::initializer_list<std::pair<const char*, std::uint64_t>>{{"gone", 2}, {"My Relay", 1}, {"named", 0}}) {
        SCOPED_TRACE(name);
        UsageStatsFilters f;
        f.provider_name = name;
        auto s = query_usage_summary(*m_db, f);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->total_requests, requests);
    }
}

TEST_F(UsageStatsHome, EmptyDatabaseGivesZeroFigures) {
    auto s = query_usage_summary(*m_db, {});
    ASSERT_TRUE(s);
    // Comparing the dumped text checks the order of the keys and the form of the numbers too. With
    // no requests both rates are 0.0 instead of the result of a division by zero.
    EXPECT_EQ(database::to_json(*s).dump(),
              R"({"totalRequests":0,"totalCost":"0.000000","totalInputTokens":0,"totalOutputTokens":0,)"
              R"("totalCacheCreationTokens":0,"totalCacheReadTokens":0,"successRate":0.0,"realTotalTokens":0,)"
              R"("cacheHitRate":0.0})");
    auto apps = query_usage_summary_by_app(*m_db, {});
    ASSERT_TRUE(apps);
    EXPECT_TRUE(apps->empty());
    auto first = query_usage_first_date(*m_db, {}, {}, {});
    ASSERT_TRUE(first);
    // The query succeeds and holds an empty optional: no date is an answer, not an error.
    EXPECT_FALSE(*first);
    auto sources = list_usage_data_sources(*m_db);
    ASSERT_TRUE(sources);
    EXPECT_TRUE(sources->empty());
}

// An app stays in the per-app list while it has a request or a token, however few; equal
// totals keep the order the grouping gave them (by app name here).
TEST_F(UsageStatsHome, PerAppListKeepsAppsWithRequestsAndDropsEmptyOnes) {
    // A failed request without tokens. Its app must stay in the list on the strength of the
    // request alone.
    LogRow failed;
    failed.id = "only-request";
    failed.app = "gemini";
    failed.status = 500;
    failed.at = local_at(2025, 6, 1, 10, 0);
    add(failed);
    add_rollup(RollupRow{.date = "2025-05-30", .app = "hermes"}); // no request, no token
    add_rollup(RollupRow{.date = "2025-05-30", .app = "opencode", .requests = 1, .input = 100});
    add_rollup(RollupRow{.date = "2025-05-30", .app = "codex", .requests = 1, .input = 10});
    // Ties with codex at 10 tokens, one through output and the other through input. It is inserted
    // after codex, so its place before it can't come from the insertion order.
    add_rollup(RollupRow{.date = "2025-05-30", .app = "claude", .requests = 1, .output = 10});

    auto apps = query_usage_summary_by_app(*m_db, {});
    ASSERT_TRUE(apps) << apps.error().display();
    std::vector<std::string> order;
    for (const auto& a : *apps) order.push_back(a.app_type);
    EXPECT_EQ(order, (std::vector<std::string>{"opencode", "claude", "codex", "gemini"}));
    // Gemini is last because it has no tokens at all. Its one request failed, so the success rate
    // is a true zero.
    const auto& gemini = apps->back().summary;
    EXPECT_EQ(gemini.total_requests, 1u);
    EXPECT_EQ(gemini.real_total_tokens, 0u);
    EXPECT_EQ(gemini.success_rate, 0.0f);
}

TEST_F(UsageStatsHome, HourTrendsCoverTheRangeInWholeBuckets) {
    const std::int64_t start = local_at(2025, 6, 1, 0, 0);
    add({.id = "first", .input = 10, .output = 5, .cost = "0.000100", .at = start});
    // 3599 seconds after the start is the last second of the first hour, so this row shares bucket
    // 0 with the one before.
    add({.id = "second", .input = 1, .output = 1, .cost = "0.000001", .at = start + 3599});
    // 86400 / 3600 gives bucket 24, one past the last index of 23.
    add({.id = "at-end", .input = 7, .output = 0, .cost = "0.000002", .at = start + 86400});

    // Exactly 86400 seconds is the longest range still shown by hours.
    auto hours = query_usage_trends(*m_db, UsageStatsFilters{start, start + 86400, {}, {}, {}});
    ASSERT_TRUE(hours);
    ASSERT_EQ(hours->size(), 24u);
    EXPECT_EQ((*hours)[0].request_count, 2u);
    // 0.000100 + 0.000001, and for the tokens below 10 + 5 + 1 + 1 = 17.
    EXPECT_EQ((*hours)[0].total_cost, "0.000101");
    EXPECT_EQ((*hours)[0].total_tokens, 17u);
    // The request at the very end joins the last hour bucket.
    EXPECT_EQ((*hours)[23].request_count, 1u);
    // Hours without requests still get a point with zero figures, so the series has no gaps.
    EXPECT_EQ((*hours)[5].request_count, 0u);
    EXPECT_EQ((*hours)[5].total_cost, "0.000000");
    auto first_label = database::local_datetime_from_timestamp(start);
    ASSERT_TRUE(first_label);
    EXPECT_EQ((*hours)[0].date, database::rfc3339_of(*first_label));

    // One second more switches to day points. The range now touches 1 and 2 June, hence two of
    // them.
    auto days = query_usage_trends(*m_db, UsageStatsFilters{start, start + 86401, {}, {}, {}});
    ASSERT_TRUE(days);
    EXPECT_EQ(days->size(), 2u);
    // No filters: the 24 hours before now; a start after the end is replaced likewise.
    auto recent = query_usage_trends_at(*m_db, {}, start + 7200);
    ASSERT_TRUE(recent);
    EXPECT_EQ(recent->size(), 24u);
    // The start is replaced by the end minus 24 hours, which is the original start. The row at the
    // end therefore lands in the last bucket again.
    auto swapped = query_usage_trends(*m_db, UsageStatsFilters{start + 90000, start + 86400, {}, {}, {}});
    ASSERT_TRUE(swapped);
    EXPECT_EQ(swapped->size(), 24u);
    EXPECT_EQ(swapped->back().request_count, 1u);
}

// Day points begin at the local midnight of the range's first day; a day in both sources adds
// them, and hour points never read the day roll-ups.
TEST_F(UsageStatsHome, DayTrendsAddBothSourcesAndHourTrendsOnlyRawRows) {
    add({.id = "raw", .input = 10, .output = 5, .cost = "0.000100", .at = local_at(2025, 6, 11, 12, 0)});
    // Lies on the same day as the raw row above and wholly within the range, so both sources must
    // be added up.
    add_rollup({.date = "2025-06-11", .requests = 2, .input = 100, .output = 50, .cost = "0.5"});
    // Outside the day range below; it serves the hour query at the end of this test.
    add_rollup({.date = "2025-06-01", .requests = 4, .input = 40, .cost = "1"});

    auto days = query_usage_trends(
        *m_db, UsageStatsFilters{local_at(2025, 6, 10, 23, 30), local_at(2025, 6, 12, 0, 30), {}, {}, {}});
    ASSERT_TRUE(days) << days.error().display();
    // 25 hours are enough for day points, and although the range is little more than one day long
    // it touches three calendar days.
    ASSERT_EQ(days->size(), 3u);
    EXPECT_EQ((*days)[0].date, database::local_midnight_rfc3339({2025, 6, 10}));
    EXPECT_EQ((*days)[0].request_count, 0u);
    // 1 raw request and 2 from the roll-up. Likewise the cost is 0.000100 + 0.5, and the tokens
    // are 15 + 150 = 165.
    EXPECT_EQ((*days)[1].request_count, 3u);
    EXPECT_EQ((*days)[1].total_cost, "0.500100");
    EXPECT_EQ((*days)[1].total_tokens, 165u);
    EXPECT_EQ((*days)[2].request_count, 0u);

    // This day has a roll-up with four requests but no raw rows. A roll-up can't say in which hour
    // its requests fell, so each hour must stay at zero.
    const std::int64_t old_day = local_at(2025, 6, 1, 0, 0);
    auto hours = query_usage_trends(*m_db, UsageStatsFilters{old_day, old_day + 86400, {}, {}, {}});
    ASSERT_TRUE(hours);
    ASSERT_EQ(hours->size(), 24u);
    for (const auto& h : *hours) {
        EXPECT_EQ(h.request_count, 0u) << h.date;
        EXPECT_EQ(h.total_cost, "0.000000") << h.date;
    }
}

TEST_F(UsageStatsHome, SpeedsAndFirstTokenMediansSeparateMeasuredFromEstimated) {
    const std::int64_t t = 1'750'000'000;
    // Measured: proxy rows with a first token, >= 100 output tokens and >= 100 ms of generation.
    add({.id = "m1", .model = "m", .output = 100, .at = t, .latency = 1000, .first_token = 200});
    // One token short of the speed threshold, yet its first-token time still counts for the
    // median.
    add({.id = "m2", .model = "m", .output = 99, .at = t, .latency = 1000, .first_token = 400});
    // Has enough tokens, but it failed and generated for only 350 - 300 = 50 ms. Its first-token
    // time of 300 equals the expected median, so the averaged latency is what shows that the row
    // was read.
    add({.id = "m3", .model = "m", .output = 500, .status = 500, .at = t, .latency = 350, .first_token = 300});
    // Estimated: session rows with >= 200 output tokens and >= 1000 ms.
    add({.id = "e1",
         .model = "m",
         .output = 300,
         .at = t,
         .source = "codex_session",
         .latency = 2000,
         .first_token = 700});
    // Too few tokens for the estimated speed, while its first-token time goes into the estimated
    // median.
    add({.id = "e2",
         .model = "m",
         .output = 199,
         .status = 500,
         .at = t,
         .source = "codex_session",
         .latency = 5000,
         .first_token = 900});
    auto models = query_model_stats(*m_db, {});
    ASSERT_TRUE(models);
    ASSERT_EQ(models->size(), 1u);
    const auto& m = (*models)[0];
    EXPECT_EQ(m.request_count, 5u);
    EXPECT_EQ(m.speed.speed_output_tokens, 100u);
    // Generation time is the latency without the wait for the first token: 1000 - 200 for m1, the
    // only row that qualifies.
    EXPECT_EQ(m.speed.speed_generation_ms, 800u);
    EXPECT_EQ(m.speed.est_speed_output_tokens, 300u);
    // Session rows use the whole duration of 2000 ms; the 700 ms before the first token are not
    // taken off.
    EXPECT_EQ(m.speed.est_speed_duration_ms, 2000u);
    EXPECT_EQ(m.speed.first_token_median_ms, 300u);     // 200 and 400; the failed request is left out
    // With an even number of values the median is the mean of the middle two: (700 + 900) / 2.
    EXPECT_EQ(m.speed.est_first_token_median_ms, 800u); // a failed session entry counts
    auto providers = query_provider_stats(*m_db, {});
    ASSERT_TRUE(providers);
    ASSERT_EQ(providers->size(), 1u);
    const auto& p = (*providers)[0];
    EXPECT_EQ(p.request_count, 5u);
    // All five rows enter the average, failed ones and both kinds of source alike: 9350 / 5 =
    // 1870.
    EXPECT_EQ(p.avg_latency_ms, (1000u + 1000 + 350 + 2000 + 5000) / 5);
    EXPECT_EQ(p.speed.first_token_median_ms, 300u);
    EXPECT_EQ(p.speed.est_first_token_median_ms, 800u);
}

TEST_F(UsageStatsHome, RequestPagesPriceCostlessRowsAndReuseTheirCount) {
    with_conn([](database::Connection& c) {
        // Replacing an existing entry keeps the price fixed whatever the table held before. At 2
        // and 4 per million tokens, 1000 in and 1000 out cost 0.002 + 0.004 = 0.006.
        ASSERT_TRUE(c.execute("INSERT OR REPLACE INTO model_pricing VALUES ('gpt-page-x', 'X', '2', '4', '0', '0')"));
    });
    for (int i = 0; i < 120; ++i)
        add({.id = fmt::format("r{:03}", i),
             .provider = i % 2 ? "_codex_session" : "p1",
             .model = "gpt-page-x",
             .input = 1000,
             .output = i == 0 ? 0 : 1000,
             .cost = i < 100 ? "0.5" : "0",
             .at = 1000 + i});
    auto first = query_request_logs(*m_db, {}, 0, 50);
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->total, 120u);
    ASSERT_EQ(first->data.size(), 50u);
    // Pages run from the newest row to the oldest. r119 is odd, so it belongs to the session
    // provider, and it is one of the twenty rows logged with a cost of 0.
    EXPECT_EQ(first->data.front().request_id, "r119");
    EXPECT_EQ(first->data.front().total_cost_usd, "0.006000");
    EXPECT_EQ(first->data.front().provider_name, "Codex (Session)");
    EXPECT_EQ(first->data.front().cost_multiplier, "1.0");
    EXPECT_FALSE(first->data.front().request_model);
    auto second = query_request_logs(*m_db, {}, 1, 50);
    ASSERT_TRUE(second);
    // Page numbers start at 0, so page 1 begins after 50 rows: 119 - 50 = 69.
    EXPECT_EQ(second->data.front().request_id, "r069");
    // A cost that is already there is shown as stored, without being padded to six decimals.
    EXPECT_EQ(second->data.front().total_cost_usd, "0.5");
    auto last = query_request_logs(*m_db, {}, 2, 50);
    ASSERT_TRUE(last);
    // 120 rows less two full pages.
    EXPECT_EQ(last->data.size(), 20u);

    // The repaired cost was stored: the detail sees it without a price change.
    auto detail = query_request_detail(*m_db, "r119");
    ASSERT_TRUE(detail && *detail);
    EXPECT_EQ((*detail)->total_cost_usd, "0.006000");
    auto missing = query_request_detail(*m_db, "nope");
    // An unknown id is a successful query with no row in it.
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    // The count is reused while nothing changes; a row written by anyone makes it count again.
    add({.id = "late", .input = 1, .at = 5000});
    auto recount = query_request_logs(*m_db, {}, 0, 10);
    ASSERT_TRUE(recount);
    EXPECT_EQ(recount->total, 121u);

    LogFilters failed{.status_code = 500};
    auto none = query_request_logs(*m_db, failed, 0, 10);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->total, 0u);
    EXPECT_TRUE(none->data.empty());
}

// While a first import's indexes are built behind the sync (each under the shared connection's
// lock) a page answers from the rows that are there: without the time index, and from what is
// committed while the connection is held, with the rows and order the index gives (rows of one
// second newest first). A row still to be priced waits for the connection, which stores it.
TEST_F(UsageStatsHome, RequestPagesAnswerWithoutTheTimeIndexAndBesideTheIndexBuild) {
    with_conn([](database::Connection& c) {
        ASSERT_TRUE(c.execute("INSERT OR REPLACE INTO model_pricing VALUES ('gpt-page-y', 'Y', '2', '4', '0', '0')"));
    });
    // Three rows a second, their ids in another order than their rows.
    for (int i = 0; i < 60; ++i)
        add({.id = fmt::format("r{:02}", (i * 37) % 60), .input = 10, .cost = "0.1", .at = 1000 + i / 3});
    // Collects the ids of all three pages (25, 25 and 10). It uses EXPECT with a break because a
    // fatal assertion can't be used in a function that returns a value.
    const auto pages = [&] {
        std::vector<std::string> ids;
        for (std::uint32_t page = 0; page < 3; ++page) {
            auto got = query_request_logs(*m_db, {}, page, 25);
            EXPECT_TRUE(got) << got.error().display();
            if (!got) break;
            EXPECT_EQ(got->total, 60u);
            for (const auto& e : got->data) ids.push_back(e.request_id);
        }
        return ids;
    };
    const std::vector<std::string> indexed = pages();
    ASSERT_EQ(indexed.size(), 60u);
    // The last second holds the rows 57, 58 and 59, with the ids 9, 46 and 23, since 59 * 37 =
    // 2183 and 2183 % 60 = 23. Newest first gives r23, r46, r09, and then r32 from row 56.
    EXPECT_EQ(std::vector<std::string>(indexed.begin(), indexed.begin() + 4),
              (std::vector<std::string>{"r23", "r46", "r09", "r32"}));

    with_conn([](database::Connection& c) {
        for (const char* index : {"idx_request_logs_created_at", "idx_request_logs_app_created_at",
                                  "idx_request_logs_dedup_lookup_expr", "idx_request_logs_provider"})
            ASSERT_TRUE(c.exec(fmt::format("DROP INDEX {}", index)));
    });
    EXPECT_EQ(pages(), indexed);

    auto taken = m_db->lock();
    ASSERT_TRUE(taken);
    // Kept in an optional so that the lock can be given up at a chosen point rather than at the
    // end of the test.
    std::optional<database::DatabaseHandle::Lock> held(std::move(*taken));
    auto beside = std::async(std::launch::async, pages);
    // The wait is limited so that a page stuck on the connection shows up as a failure instead of
    // a hang.
    const bool answered = beside.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    // Must come before get(): a page that does wait for the connection could otherwise never
    // finish. No fatal assertion may leave the test while the lock is held either, as the future
    // of std::async waits for its task when it is destroyed.
    held.reset();
    EXPECT_TRUE(answered) << "the page waited for the holder of the connection";
    EXPECT_EQ(beside.get(), indexed);

    // The newest row, so a page of one holds exactly this one, and it has no cost yet.
    add({.id = "costless", .model = "gpt-page-y", .input = 1000, .output = 1000, .at = 2000});
    with_conn([](database::Connection& c) { ASSERT_TRUE(database::usage_rollup_catch_up(c)); });
    auto retaken = m_db->lock();
    ASSERT_TRUE(retaken);
    held.emplace(std::move(*retaken));
    auto priced = std::async(std::launch::async, [&] { return query_request_logs(*m_db, {}, 0, 1); });
    // Holds on to the connection until the query is seen waiting for it. The second condition ends
    // the loop if the query finishes without waiting, which would otherwise spin forever.
    while (m_db->plain_lock_waiters() < 1 && priced.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        std::this_thread::yield();
    held.reset();
    auto first = priced.get();
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_EQ(first->data.size(), 1u);
    EXPECT_EQ(first->data.front().total_cost_usd, "0.006000");
    // Reads the row again by its id, to see the price that the page worked out.
    auto stored = query_request_detail(*m_db, "costless");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->total_cost_usd, "0.006000");
}

TEST_F(UsageStatsHome, RequestCountCacheFollowsTheEndBound) {
    for (int i = 0; i < 5; ++i) add({.id = fmt::format("r{}", i), .input = 1, .cost = "1", .at = 100 + i});
    // Returns the total for an end bound alone. The page size of 1 has no effect on it, and a
    // failed query yields 0, which no check below expects.
    auto at = [&](std::int64_t end) {
        auto page = query_request_logs(*m_db, LogFilters{.end_date = end}, 0, 1);
        EXPECT_TRUE(page);
        return page ? page->total : 0u;
    };
    // The bound is inclusive: the rows at 100, 101 and 102.
    EXPECT_EQ(at(102), 3u);
    // Any write through the shared connection makes the next page count again.
    with_conn(
        [](database::Connection& c) { ASSERT_TRUE(c.exec("DELETE FROM proxy_request_logs WHERE request_id = 'r0'")); });
    // The same bound as before, so a count kept from the first call would still say 3.
    EXPECT_EQ(at(102), 2u);
    // A later end over a stretch with rows is recounted; an earlier one too.
    EXPECT_EQ(at(200), 4u);
    EXPECT_EQ(at(101), 1u);
}

TEST_F(UsageStatsHome, SpendingLimitsCompareTodayAndThisMonth) {
    // The limit query takes no time argument and works from the current day, so the rows have to
    // be dated by the real clock.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // Covers the forms a limit can take in the metadata: number text is accepted, also with a plus
    // sign, whereas other text, a bare JSON number and metadata that isn't JSON all mean that
    // there is no limit.
    with_conn([](database::Connection& c) {
        ASSERT_TRUE(
            c.execute("INSERT INTO providers (id, app_type, name, settings_config, meta) VALUES "
                      "('lim', 'claude', 'Lim', '{}', '{\"limitDailyUsd\": \"5\", \"limitMonthlyUsd\": \"abc\"}'),"
                      "('num', 'claude', 'Num', '{}', '{\"limitDailyUsd\": 5, \"limitMonthlyUsd\": \"100.126\"}'),"
                      "('plus', 'claude', 'Plus', '{}', '{\"limitMonthlyUsd\": \"+2.5\"}'),"
                      "('bad', 'claude', 'Bad', '{}', 'not json')"));
        // The day's roll-up counts beside the logged requests.
        ASSERT_TRUE(c.execute("INSERT INTO usage_daily_rollups (date, app_type, provider_id, model, total_cost_usd) "
                              "VALUES (date('now', 'localtime'), 'claude', 'num', 'm', '1.5')"));
    });
    add({.id = "today1", .provider = "lim", .cost = "3.000000", .at = now});
    add({.id = "today2", .provider = "lim", .cost = "2.000000", .at = now});
    // Same provider id under another app. Its 9 must not be added to what claude has spent.
    add({.id = "other-app", .provider = "lim", .app = "codex", .cost = "9", .at = now});
    // One minute before today began, to check the edge of the day. The monthly usage of this
    // provider isn't checked, because yesterday may belong to the month before.
    const auto yesterday = database::local_date_of(now - 86400);
    add({.id = "yesterday",
         .provider = "lim",
         .cost = "7",
         .at = local_at(yesterday->year, yesterday->month, yesterday->day, 23, 59)});

    auto lim = query_provider_limit_status(*m_db, "lim", "claude");
    ASSERT_TRUE(lim);
    // 3 + 2 equals the limit of 5 exactly.
    EXPECT_EQ(lim->daily_usage, "5.000000");
    EXPECT_EQ(lim->daily_limit, "5.00");
    EXPECT_TRUE(lim->daily_exceeded); // reached counts as exceeded
    EXPECT_FALSE(lim->monthly_limit);
    EXPECT_FALSE(lim->monthly_exceeded);

    auto num = query_provider_limit_status(*m_db, "num", "claude");
    ASSERT_TRUE(num);
    EXPECT_FALSE(num->daily_limit);
    // Limits are shown with two decimals, so 100.126 is rounded to 100.13.
    EXPECT_EQ(num->monthly_limit, "100.13");
    // This provider has no logged requests, so the 1.5 comes from today's roll-up alone and counts
    // for both the day and the month.
    EXPECT_EQ(num->daily_usage, "1.500000");
    EXPECT_EQ(num->monthly_usage, "1.500000");
    auto plus = query_provider_limit_status(*m_db, "plus", "claude");
    ASSERT_TRUE(plus);
    EXPECT_EQ(plus->monthly_limit, "2.50");

    // Unreadable metadata and an unknown provider are not errors: both answer with zero usage and
    // null limits.
    for (const char* id : {"bad", "missing"}) {
        auto r = query_provider_limit_status(*m_db, id, "claude");
        ASSERT_TRUE(r);
        EXPECT_EQ(database::to_json(*r).dump(),
                  fmt::format(R"({{"providerId":"{}","dailyUsage":"0.000000","dailyLimit":null,"dailyExceeded":false,)"
                              R"("monthlyUsage":"0.000000","monthlyLimit":null,"monthlyExceeded":false}})",
                              id));
    }
}

TEST_F(UsageStatsHome, FirstDateSessionSummaryAndDataSources) {
    const std::int64_t t = local_at(2025, 6, 3, 12, 0);
    add({.id = "desk", .app = "claude-desktop", .input = 10, .cost = "0.1", .at = t});
    add({.id = "cx1",
         .provider = "_codex_session",
         .app = "codex",
         .input = 100,
         .output = 10,
         .cache_read = 40,
         .cost = "0.2",
         .at = t,
         .source = "codex_session",
         .session = "s1"});
    add({.id = "cx2",
         .provider = "_codex_session",
         .app = "codex",
         .input = 50,
         .output = 5,
         .cost = "0.3",
         .status = 500,
         .at = t + 10,
         .source = "codex_session",
         .session = "s1"});
    add({.id = "cx3",
         .provider = "_codex_session",
         .app = "codex",
         .input = 5,
         .at = t,
         .source = "codex_session",
         .session = "s2"});
    // Shares the session id s1 but was not read from a session log, so the session summary must
    // leave it out.
    add({.id = "px", .app = "codex", .input = 1, .at = t, .session = "s1"});
    // The earliest date exists only as a roll-up, so a search of the raw rows alone would miss it.
    add_rollup({.date = "2025-05-20", .app = "gemini", .requests = 1});

    auto first = query_usage_first_date(*m_db, {}, {}, {});
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "2025-05-20");
    // The only claude row was logged as claude-desktop, so this date is found through the folding
    // of the two apps.
    auto claude = query_usage_first_date(*m_db, std::string("claude"), {}, {});
    ASSERT_TRUE(claude);
    EXPECT_EQ(*claude, "2025-06-03");
    auto labelled = query_usage_first_date(*m_db, {}, std::string("Codex (Session)"), {});
    ASSERT_TRUE(labelled);
    EXPECT_EQ(*labelled, "2025-06-03");

    auto session = query_session_usage_summary(*m_db, "codex", "s1");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->total_requests, 2u);
    // The input of cx1 includes its 40 cached tokens: 100 - 40 = 60. Had px been counted, the sum
    // would be 111.
    EXPECT_EQ(session->total_input_tokens, 110u); // 60 billed of the first, 50 of the second
    EXPECT_EQ(session->total_cost, "0.500000");
    // cx2 failed, so one of the two requests succeeded.
    EXPECT_FLOAT_EQ(session->success_rate, 50.0f);
    auto unknown = query_session_usage_summary(*m_db, "codex", "nope");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->total_requests, 0u);
    EXPECT_EQ(unknown->total_cost, "0.000000");
    EXPECT_EQ(unknown->success_rate, 0.0f);
    EXPECT_EQ(unknown->cache_hit_rate, 0.0);

    // A session row without a providers row is named by its label in the detail too.
    auto detail = query_request_detail(*m_db, "cx1");
    ASSERT_TRUE(detail && *detail);
    EXPECT_EQ((*detail)->provider_name, "Codex (Session)");

    auto sources = list_usage_data_sources(*m_db);
    ASSERT_TRUE(sources);
    ASSERT_EQ(sources->size(), 2u);
    EXPECT_EQ((*sources)[0].data_source, "codex_session");
    // Counts across sessions: cx1 and cx2 of s1 and cx3 of s2.
    EXPECT_EQ((*sources)[0].request_count, 3u);
    EXPECT_EQ((*sources)[0].total_cost_usd, "0.500000");
    EXPECT_EQ((*sources)[1].data_source, "proxy");
}

// The per-source list reads each column as the kind the summary gives it: a source stored as
// bytes fails the list instead of being shown as a name.
TEST_F(UsageStatsHome, SourceListFailsOnASourceStoredAsBytes) {
    LogRow row;
    row.id = "r1";
    row.cost = "1.25";
    add(row);
    auto sources = list_usage_data_sources(*m_db);
    ASSERT_TRUE(sources);
    ASSERT_EQ(sources->size(), 1u);
    EXPECT_EQ((*sources)[0].data_source, "proxy");
    EXPECT_EQ((*sources)[0].request_count, 1u);
    EXPECT_EQ((*sources)[0].total_cost_usd, "1.250000");

    with_conn([](database::Connection& c) {
        // SQLite keeps a blob as a blob even in a text column, so the value has the wrong kind
        // when it is read back.
        ASSERT_TRUE(c.exec("UPDATE proxy_request_logs SET data_source = X'70726F7879' WHERE request_id = 'r1'"));
    });
    EXPECT_FALSE(list_usage_data_sources(*m_db));
}

// The detail of a row logged without a cost prices it and stores the price; it shows a session
// row even beside its proxy twin.
TEST_F(UsageStatsHome, RequestDetailPricesACostlessRowAndShowsSessionTwins) {
    with_conn([](database::Connection& c) {
        ASSERT_TRUE(c.execute("INSERT OR REPLACE INTO model_pricing VALUES ('gpt-detail', 'D', '2', '4', '0', '0')"));
    });
    // The proxy request that cx repeats 50 seconds later. It already has its cost, so only cx is
    // left to be priced.
    add({.id = "px", .app = "codex", .model = "gpt-detail", .input = 1000, .output = 1000, .cost = "0.006", .at = 100});
    add({.id = "cx",
         .provider = "_codex_session",
         .app = "codex",
         .model = "gpt-detail",
         .input = 1000,
         .output = 1000,
         .at = 150,
         .source = "codex_session"});
    auto detail = query_request_detail(*m_db, "cx");
    ASSERT_TRUE(detail && *detail) << (detail ? "no row" : detail.error().display());
    EXPECT_EQ((*detail)->total_cost_usd, "0.006000");
    // Read straight from the table, because a second detail query could have worked the price out
    // anew without showing that it was stored.
    std::string stored;
    with_conn([&](database::Connection& c) {
        auto stmt = c.prepare("SELECT total_cost_usd FROM proxy_request_logs WHERE request_id = 'cx'");
        ASSERT_TRUE(stmt);
        auto row = stmt->step();
        ASSERT_TRUE(row && *row);
        stored = stmt->text_or_empty(0);
    });
    EXPECT_EQ(stored, "0.006000");
}

TEST_F(UsageStatsHome, PoisonedConnectionFailsEveryQuery) {
    // Marks the handle as if a holder of the lock had failed. From then on each call has to return
    // an error, the cost backfill included.
    m_db->mark_poisoned();
    auto s = query_usage_summary(*m_db, {});
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().display().find("Mutex lock failed"), std::string::npos);
    EXPECT_FALSE(query_request_logs(*m_db, {}, 0, 10));
    EXPECT_FALSE(query_provider_limit_status(*m_db, "x", "claude"));
    EXPECT_FALSE(backfill_request_log_costs(*m_db));
}

} // namespace
} // namespace quvix::services::usage
