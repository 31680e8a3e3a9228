// The statistics SQL: billed input, whole local days of the roll-ups, first-token medians and
// the session/proxy twin rule, each checked by running it against request-log fixtures.

#include <gtest/gtest.h>

#include "database/database.h"
#include "database/usage_sql.h"
#include "support/request_log_rows.h"
#include "support/temp_home.h"

namespace quvix::database {
namespace {

using test::LogRow;

// Gives each test its own database in a temporary directory. A test calls lock() once before it
// uses conn(), scalar() or kept_ids(), because all three reach the connection through the held
// lock.
class UsageSqlDb : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = open_main_database(m_tmp.path());
        // A fatal failure here makes the test framework skip the test body, so no test runs with
        // an unset m_db.
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        m_db = *opened;
    }
    Connection& conn() { return m_lock->conn(); }
    void lock() { m_lock.emplace(std::move(*m_db->lock())); }
    // Returns the first column of the first row, and -1 when the statement does not prepare.
    // Failures are recorded with EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    std::int64_t scalar(const std::string& sql) {
        auto stmt = conn().prepare(sql);
        EXPECT_TRUE(stmt) << sql;
        if (!stmt) return -1;
        auto row = stmt->step();
        EXPECT_TRUE(row && *row) << sql;
        return stmt->integer_or_zero(0);
    }
    // The condition is pasted into the query as it is, so it must name the table by the alias l.
    // Sorting by id lets callers rely on which row comes first.
    std::vector<std::string> kept_ids(const std::string& condition) {
        std::vector<std::string> ids;
        auto stmt = conn().prepare("SELECT l.request_id FROM proxy_request_logs l WHERE " + condition +
                                   " ORDER BY l.request_id");
        EXPECT_TRUE(stmt) << (stmt ? "" : stmt.error().message);
        // A statement that failed to prepare skips the loop and yields an empty list; otherwise
        // the loop ends at the break, when a step fails or has no further row.
        while (stmt) {
            auto row = stmt->step();
            if (!row || !*row) break;
            ids.push_back(stmt->text_or_empty(0));
        }
        return ids;
    }

    // Members are destroyed in reverse order, so the lock goes first, then the database, then the
    // directory it lives in. Reordering them would break that.
    test::TempDir m_tmp;
    SharedDatabase m_db;
    std::optional<DatabaseHandle::Lock> m_lock;
};

// Semantics 0 takes only cache reads out of the input, 1 takes out reads and creation, and 2 or
// the unlisted 7 takes out nothing. The claude row keeps its full input even with semantics 0.
TEST_F(UsageSqlDb, BilledInputSubtractsCacheOnlyWhereTheAppCountsItInside) {
    lock();
    struct Case {
        const char* app;
        std::int64_t semantics, input, cache_read, cache_creation, billed;
    };
    // With input 1000, read 800 and creation 100, codex bills 1000 - 800 = 200 under semantics 0
    // and 1000 - 900 = 100 under 1. In the fifth row 100 - 80 - 40 would be -20, so the full 100
    // stays.
    const Case cases[] = {
        {"codex", 0, 1000, 800, 100, 200},
        {"codex", 1, 1000, 800, 100, 100},
        {"codex", 2, 1000, 800, 100, 1000},
        // Less input than cache to subtract keeps the full input here (the cost rule floors at 0).
        {"codex", 0, 500, 800, 0, 500},
        {"codex", 1, 100, 80, 40, 100},
        {"gemini", 0, 300, 100, 0, 200},
        {"grokbuild", 1, 300, 100, 50, 150},
        {"claude", 0, 1000, 800, 100, 1000},
        {"codex", 7, 1000, 800, 0, 1000},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A fresh id for each case lets the rows pile up in the table while every query still
        // reads just one.
        const std::string id = "r" + std::to_string(n++);
        ASSERT_TRUE(test::insert_log_row(conn(), LogRow{.id = id,
                                                        .app = c.app,
                                                        .input = c.input,
                                                        .cache_read = c.cache_read,
                                                        .cache_creation = c.cache_creation,
                                                        .semantics = c.semantics}));
        SCOPED_TRACE(id);
        EXPECT_EQ(
            scalar("SELECT " + billed_input_sql("l") + " FROM proxy_request_logs l WHERE request_id = '" + id + "'"),
            c.billed);
        // The total adds both cache counts to the billed input: 200 + 800 + 100 = 1100 for the
        // first case. The table has no alias here, so this also runs the unqualified column names.
        EXPECT_EQ(scalar("SELECT " + total_tokens_sql("") + " FROM proxy_request_logs WHERE request_id = '" + id + "'"),
                  c.billed + c.cache_read + c.cache_creation);
    }
    EXPECT_EQ(billed_input_sql("").find("l."), std::string::npos);
}

// One proxy row and one session row per case; whether the session row survives the twin
// filter, in the per-row form and in the set form.
TEST_F(UsageSqlDb, SessionRowWithASuccessfulProxyTwinCountsOnce) {
    // The two forms have separate expectations because they disagree on the OpenCode case.
    struct Case {
        const char* name;
        LogRow proxy;
        LogRow session;
        bool removed_per_row;
        bool removed_set;
    };
    const std::int64_t t = 1'750'000'000;
    // The ids are chosen so that the proxy row sorts before the session row, which the check of
    // the first kept id depends on.
    const LogRow proxy{.id = "a-proxy", .input = 100, .output = 50, .cache_read = 10, .at = t};
    const LogRow session{
        .id = "b-session", .input = 100, .output = 50, .cache_read = 10, .at = t + 500, .source = "session_log"};
    // Takes the row by value, so each case alters its own copy and the two templates stay as they
    // are.
    const auto with = [](LogRow r, auto&& change) {
        change(r);
        return r;
    };
    // The cases put the limit of the time window between 500 and 700 seconds. In the codex case
    // the session model gpt-5 matches the proxy's request model " GPT-5 " once spaces and letter
    // case are ignored, although the proxy's own model differs. A cache creation of 40 on the
    // proxy side prevents a match for claude but not for gemini.
    const Case cases[] = {
        {"500 s apart", proxy, session, true, true},
        {"700 s apart", proxy, with(session, [&](LogRow& r) { r.at = t + 700; }), false, false},
        {"failed proxy", with(proxy, [](LogRow& r) { r.status = 500; }), session, false, false},
        {"other tokens", proxy, with(session, [](LogRow& r) { r.output = 51; }), false, false},
        {"other model", proxy, with(session, [](LogRow& r) { r.model = "claude-opus-4"; }), false, false},
        {"model unknown", proxy, with(session, [](LogRow& r) { r.model = "Unknown"; }), true, true},
        {"claude-desktop proxy", with(proxy, [](LogRow& r) { r.app = "claude-desktop"; }), session, true, true},
        {"codex request model",
         with(proxy, [](LogRow& r) { r.app = "codex", r.model = "gpt-5-codex", r.request_model = " GPT-5 "; }),
         with(session, [](LogRow& r) { r.app = "codex", r.model = "gpt-5", r.source = "codex_session"; }), true, true},
        {"gemini without cache writes", with(proxy, [](LogRow& r) { r.app = "gemini", r.cache_creation = 40; }),
         with(session, [](LogRow& r) { r.app = "gemini", r.source = "gemini_session"; }), true, true},
        {"claude without cache writes", with(proxy, [](LogRow& r) { r.cache_creation = 40; }), session, false, false},
        // Only the set form knows OpenCode session rows.
        {"opencode", with(proxy, [](LogRow& r) { r.app = "opencode"; }),
         with(session, [](LogRow& r) { r.app = "opencode", r.source = "opencode_session"; }), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old lock is dropped first because lock() obtains the new one before emplace destroys
        // the one already held.
        m_lock.reset();
        lock();
        // Every case reuses the same two ids, so the pair of the case before has to go.
        ASSERT_TRUE(conn().exec("DELETE FROM proxy_request_logs"));
        ASSERT_TRUE(test::insert_log_row(conn(), c.proxy));
        ASSERT_TRUE(test::insert_log_row(conn(), c.session));
        const auto per_row = kept_ids(build_dedup_condition_sql("l"));
        // One row left means the session row was removed, two means both were kept.
        EXPECT_EQ(per_row.size(), c.removed_per_row ? 1u : 2u);
        // One session row against one successful proxy row: the probe picks the set form.
        auto set_form = build_session_dedup_filter(conn(), "l", std::nullopt, std::nullopt);
        ASSERT_TRUE(set_form);
        // The case with a failed proxy has no successful row to match, so only its result is
        // checked and not which form was picked.
        if (c.proxy.status < 300) {
            EXPECT_NE(set_form->find("NOT IN"), std::string::npos);
        }
        const auto set = kept_ids(*set_form);
        EXPECT_EQ(set.size(), c.removed_set ? 1u : 2u);
        // The count alone would also pass if the proxy row had been removed in place of the
        // session row.
        EXPECT_EQ(set.front(), "a-proxy");
    }
}

// The chosen form depends on the rows in the range: no session row gives a condition that is
// always true, and one session row against three proxy rows gives the per-row form. One against
// one gave the NOT IN form in the test above.
TEST_F(UsageSqlDb, DedupProbePicksTheCheapestFormForTheRange) {
    lock();
    const std::int64_t t = 1'750'000'000;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(test::insert_log_row(conn(), LogRow{.id = "p" + std::to_string(i), .input = i, .at = t + i}));
    auto only_proxy = build_session_dedup_filter(conn(), "l", t, t + 10);
    ASSERT_TRUE(only_proxy);
    EXPECT_EQ(*only_proxy, "1 = 1");
    ASSERT_TRUE(test::insert_log_row(conn(), LogRow{.id = "s", .input = 1, .at = t + 1, .source = "session_log"}));
    auto few_sessions = build_session_dedup_filter(conn(), "l", t, t + 10);
    ASSERT_TRUE(few_sessions);
    EXPECT_EQ(*few_sessions, build_dedup_condition_sql("l"));
    // A session row far outside the widened window does not count for the range.
    auto elsewhere = build_session_dedup_filter(conn(), "l", t + 5000, std::nullopt);
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(*elsewhere, "1 = 1");
    // Extreme bounds saturate instead of overflowing.
    auto extreme = build_session_dedup_filter(conn(), "l", std::numeric_limits<std::int64_t>::min(),
                                              std::numeric_limits<std::int64_t>::max());
    // Only success is asked for: widening the smallest or largest 64-bit bound without saturation
    // would overflow a signed integer.
    ASSERT_TRUE(extreme);
}

TEST(UsageRollupDays, OnlyWholeLocalDaysOfTheRangeCount) {
    // Builds the instants from local wall time, so they follow the machine's time zone just as the
    // expected day texts do.
    const auto at = [](int y, int m, int d, int h, int min) { return *local_wall_time_to_unix(y, m, d, h, min); };
    struct Case {
        const char* name;
        std::int64_t start, end;
        std::optional<std::string> first, last;
        bool empty;
    };
    // A day counts when the range covers it from midnight to its last minute. 10 June from 10:00
    // and 13 June until 09:00 both drop out, leaving the 11th and 12th, whereas an end at 23:59:30
    // still keeps its day. From 12:00 to 18:00 the first day becomes the 11th and the last the
    // 9th; that crossing is what marks the range as empty.
    const Case cases[] = {
        {"10:00 to 09:00 three days later", at(2025, 6, 10, 10, 0), at(2025, 6, 13, 9, 0), "2025-06-11", "2025-06-12",
         false},
        {"midnight to 23:59:30", at(2025, 6, 10, 0, 0), at(2025, 6, 10, 23, 59) + 30, "2025-06-10", "2025-06-10",
         false},
        {"12:00 to 18:00", at(2025, 6, 10, 12, 0), at(2025, 6, 10, 18, 0), "2025-06-11", "2025-06-09", true},
        {"across a month end", at(2025, 1, 31, 0, 0) + 1, at(2025, 3, 1, 0, 0), "2025-02-01", "2025-02-28", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = rollup_date_bounds(c.start, c.end);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->first_day, c.first);
        EXPECT_EQ(b->last_day, c.last);
        EXPECT_EQ(b->empty, c.empty);
        std::vector<std::string> conds;
        SqlParams params;
        push_rollup_date_filters(conds, params, "r.date", *b);
        // An empty range gives a condition that is always false and no parameters, so placeholders
        // and bound values still agree in number.
        if (c.empty) {
            EXPECT_EQ(conds, std::vector<std::string>{"1 = 0"});
            EXPECT_TRUE(params.empty());
        } else {
            // The days are compared as text, which works because year, month and day are written
            // in that order with fixed widths. The parameters must follow the order of the two
            // placeholders.
            EXPECT_EQ(conds, (std::vector<std::string>{"r.date >= ?", "r.date <= ?"}));
            EXPECT_EQ(params, (SqlParams{*c.first, *c.last}));
        }
    }
    // Without bounds there is nothing to restrict: no first or last day, and the range is not
    // empty.
    auto open = rollup_date_bounds(std::nullopt, std::nullopt);
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->first_day || open->last_day || open->empty);
    // A timestamp too large for a local date has to come back as an error and not as a wrong day.
    auto bad = rollup_date_bounds(std::numeric_limits<std::int64_t>::max(), std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().display().find("无法解析本地时间戳: "), std::string::npos);
}

// The samples are inserted unsorted. "even" sorts to 100, 200, 300, 401 and gives (200 + 300) / 2
// = 250; "odd" gives its middle value 200, which the outlier 900 does not move. The result is
// unsigned, so the median of -5 is reported as 0.
TEST_F(UsageSqlDb, FirstTokenMediansPerKey) {
    lock();
    struct Sample {
        const char* model;
        std::int64_t first_token;
    };
    const Sample samples[] = {{"even", 401}, {"even", 100}, {"even", 300}, {"even", 200},   {"odd", 900},
                              {"odd", 100},  {"odd", 200},  {"one", 42},   {"negative", -5}};
    int n = 0;
    for (const Sample& s : samples)
        ASSERT_TRUE(test::insert_log_row(
            conn(), LogRow{.id = "r" + std::to_string(n++), .model = s.model, .first_token = s.first_token}));
    // A model whose rows have no measured first token must be absent from the map, not present
    // with 0.
    ASSERT_TRUE(test::insert_log_row(conn(), LogRow{.id = "none", .model = "none"}));
    auto medians =
        first_token_medians(conn(), "l.model", "FROM proxy_request_logs l", "", measured_first_token_sql("l"), {});
    ASSERT_TRUE(medians) << medians.error().display();
    EXPECT_EQ(*medians,
              (std::map<std::string, std::uint64_t>{{"even", 250}, {"negative", 0}, {"odd", 200}, {"one", 42}}));
    // The condition arrives as SQL text with a placeholder, and its value travels in the last
    // argument.
    auto filtered = first_token_medians(conn(), "l.model", "FROM proxy_request_logs l", "WHERE l.model = ?",
                                        measured_first_token_sql("l"), {std::string("odd")});
    ASSERT_TRUE(filtered);
    EXPECT_EQ(*filtered, (std::map<std::string, std::uint64_t>{{"odd", 200}}));
}

TEST(UsageSqlText, CostSumsAndProviderLabels) {
    EXPECT_EQ(format_cost_real(0), "0.000000");
    // The seventh decimal is 5 with more digits after it, so six places round up to 0.123457;
    // cutting off would give 0.123456.
    EXPECT_EQ(format_cost_real(0.1234565999), "0.123457");
    EXPECT_EQ(format_cost_real(2), "2.000000");
    // Looks for a single branch of the label expression, so other labels can change without
    // touching this test.
    EXPECT_NE(provider_display_name_sql("p", "l").find("WHEN '_codex_session' THEN 'Codex (Session)'"),
              std::string::npos);
    // NULLIF turns an empty pricing model into null, so such a row falls back to its model just
    // like a row without one.
    EXPECT_EQ(model_key_sql("r"), "COALESCE(NULLIF(r.pricing_model, ''), r.model)");
}

} // namespace
} // namespace quvix::database
