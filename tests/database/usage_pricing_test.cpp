// Pricing of request-log rows: the candidate ids of a reported model name, the cost repair
// of a stored row, the cost backfill and the checks whether an imported entry is already
// recorded.

#include <gtest/gtest.h>

#include "database/database.h"
#include "database/request_cost.h"
#include "database/usage_backfill.h"
#include "support/log_capture.h"
#include "support/request_log_rows.h"
#include "support/temp_home.h"

namespace quvix::database {
namespace {

using test::LogRow;
using Names = std::vector<std::string>;

// A name yields its candidates in a fixed order, and comparing whole vectors makes a changed order
// fail as well as a missing or extra id.
TEST(UsagePriceCandidates, NormaliseAndExpandReportedNames) {
    struct Case {
        const char* model;
        Names candidates;
    };
    // Traced on "us.anthropic.claude-3-5-sonnet-20241022-v1:0": the part after the colon goes
    // first, then "-v1", then the date, and the forms without the vendor prefix follow from
    // shortest to longest. A dotted claude version also gets a hyphenated form, while "glm-4.6"
    // keeps its point. A six-digit ending is dropped only when it reads as a date, so 250101 goes
    // and 251301 stays.
    const Case cases[] = {
        {"anthropic/claude-sonnet-4.5", {"claude-sonnet-4.5", "claude-sonnet-4-5"}},
        {"claude-sonnet-4-5-20250929", {"claude-sonnet-4-5-20250929", "claude-sonnet-4-5"}},
        {"claude-opus-4-1@20250805", {"claude-opus-4-1-20250805", "claude-opus-4-1"}},
        {"us.anthropic.claude-3-5-sonnet-20241022-v1:0",
         {"us.anthropic.claude-3-5-sonnet-20241022-v1", "us.anthropic.claude-3-5-sonnet-20241022",
          "us.anthropic.claude-3-5-sonnet", "claude-3-5-sonnet", "claude-3-5-sonnet-20241022",
          "claude-3-5-sonnet-20241022-v1"}},
        {"Claude-Sonnet-4[1m]", {"claude-sonnet-4"}},
        {"openai/gpt-4o-2024-08-06", {"gpt-4o-2024-08-06", "gpt-4o"}},
        {"gpt-5-codex-high", {"gpt-5-codex-high", "gpt-5-codex"}},
        {"o3-mini-high", {"o3-mini-high", "o3-mini"}},
        {"deepseek-v3", {"deepseek-v3", "deepseek"}},
        {"claude-gpt-4o", {"claude-gpt-4o", "gpt-4o"}},
        {"glm-4.6-250101", {"glm-4.6-250101", "glm-4.6"}},
        {"glm-4.6-251301", {"glm-4.6-251301"}}, // month 13: no date
        {"", {}},
        {"   ", {}},
        {"NULL", {}},
        {"None", {}},
        {"unknown", {}},
        {"x/UNKNOWN:tag", {}},
        // Any Unicode white space around a reported name is trimmed, not only ASCII blanks.
        {"\u00a0claude-sonnet-4-5\u3000", {"claude-sonnet-4-5"}},
        {"\u2003Unknown\u00a0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(model_lookup_candidates(c.model), c.candidates);
    }
    // A name allowed here may be matched against longer ids that begin with it. Short family names
    // are refused because they also begin the ids of other models: "o3" would reach "o3-mini",
    // whose price is a different one.
    for (auto [name, allowed] : std::initializer_list<std::pair<const char*, bool>>{{"claude-sonnet-4-5", true},
                                                                                    {"claude-sonnet-4", false},
                                                                                    {"claude-sonnet-4.5", false},
                                                                                    {"o3-mini", true},
                                                                                    {"o3", false},
                                                                                    {"gpt-4o", false},
                                                                                    {"gpt-5-codex", true},
                                                                                    {"qwen-max", false},
                                                                                    {"kimi-k2-turbo", true},
                                                                                    {"llama-3-70b", false}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(prefix_lookup_allowed(name), allowed);
    }
}

// Gives each test its own database with known prices and keeps the database lock for the whole
// test, so conn() can be used without locking again. A test body must not take that lock itself
// while the fixture holds it.
class UsagePricingDb : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = open_main_database(m_tmp.path());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        m_db = *opened;
        // The lock lives in an optional because it can only be had once the database is open.
        // conn() dereferences it, so it must be filled before the first statement below.
        m_lock.emplace(std::move(*m_db->lock()));
        // The four prices are input, output, cache read and cache creation, in dollars per million
        // tokens: 1000 input tokens of gpt-test-a cost 1000 * 3 / 1000000 = 0.003. The longer
        // gpt-zed-q id goes in before the shorter one, so taking the first inserted row would give
        // 8 instead of the expected 7. The output price "x" of gpt-bad-d is there to make parsing
        // fail.
        ASSERT_TRUE(conn().execute(
            "INSERT OR REPLACE INTO model_pricing VALUES ('gpt-test-a', 'A', '3', '15', '0.3', '3.75'), "
            "('gpt-test-a-thinking', 'A', '9', '9', '9', '9'), ('Kimi-Test-B', 'B', '1', '2', '0', '0'), "
            "('gpt-free-c', 'C', '0', '0', '0', '0'), ('gpt-bad-d', 'D', '1', 'x', '0', '0'), "
            "('gpt-zed-q-20250101-thinking', 'Z', '8', '8', '0', '0'), ('gpt-zed-q-20250101', 'Z', '7', '7', '0', "
            "'0')"));
    }
    Connection& conn() { return m_lock->conn(); }
    std::string stored_total(const std::string& id) {
        auto stmt = conn().prepare("SELECT total_cost_usd FROM proxy_request_logs WHERE request_id = ?1");
        EXPECT_TRUE(stmt && stmt->bind(1, id));
        auto row = stmt->step();
        return row && *row ? stmt->text_or_empty(0) : "<none>";
    }
    // Stores the row and returns the matching entry in memory, since the cost repair works on both
    // and the tests compare both. A row without a multiplier becomes "1" in the entry. The token
    // counts are narrowed to 32 bits, so test rows must stay within that range.
    RequestLogEntry entry(const LogRow& r) {
        EXPECT_TRUE(test::insert_log_row(conn(), r));
        RequestLogEntry e;
        e.request_id = r.id;
        e.app_type = r.app;
        e.model = r.model;
        e.request_model = r.request_model;
        e.pricing_model = r.pricing_model;
        e.cost_multiplier = r.multiplier.value_or("1");
        e.input_tokens = static_cast<std::uint32_t>(r.input);
        e.output_tokens = static_cast<std::uint32_t>(r.output);
        e.cache_read_tokens = static_cast<std::uint32_t>(r.cache_read);
        e.cache_creation_tokens = static_cast<std::uint32_t>(r.cache_creation);
        e.total_cost_usd = r.cost;
        e.input_token_semantics = r.semantics;
        return e;
    }

    // Members are destroyed in reverse order: the lock is released first, then this reference to
    // the database goes, and the directory is removed last. Reordering them could delete the files
    // under an open database or leave the lock outliving what it locks.
    test::TempDir m_tmp{"quvix-pricing"};
    SharedDatabase m_db;
    std::optional<DatabaseHandle::Lock> m_lock;
};

// One cache is shared by the lookups of this test, so its size at the end of the first loop shows
// which results were kept.
TEST_F(UsagePricingDb, LookupMatchesExactIdsInAnyCaseThenTheShortestLongerId) {
    PriceLookupCache cache;
    struct Case {
        const char* name;
        std::optional<std::string> input;
    };
    // Case is ignored on both sides, as the stored id is "Kimi-Test-B". "openai/gpt-test-a-high"
    // reaches gpt-test-a once its vendor and effort parts are dropped. "gpt-zed-q" has no row of
    // its own and takes the shorter of the two longer ids. "gpt-test" finds nothing although
    // gpt-test-a begins with it.
    for (const Case& c : {Case{"GPT-TEST-A", "3"}, Case{"kimi-test-b", "1"}, Case{"openai/gpt-test-a-high", "3"},
                          Case{"gpt-zed-q", "7"}, Case{"gpt-test", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        auto prices = lookup_price_cached(conn(), cache, c.name);
        ASSERT_TRUE(prices);
        EXPECT_EQ(prices->has_value(), c.input.has_value());
        if (*prices && c.input) {
            EXPECT_EQ((*prices)->input.to_string(), *c.input);
        }
    }
    // Found names are kept for the batch; names without a price are not.
    EXPECT_EQ(cache.size(), 4u);
    // A price that cannot be parsed is an error, not an empty result, so a caller can tell a
    // broken price row from a model without a price. The message says that the output price was
    // the one that failed.
    auto bad = lookup_price_cached(conn(), cache, "gpt-bad-d");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().display().find("解析输出价格失败: "), std::string::npos);
    EXPECT_FALSE(lookup_model_prices(conn(), "gpt-bad-d"));
    // A "_" or "%" in a reported name is matched as itself, never as a wildcard: "gpt-test_a"
    // does not borrow the price of gpt-test-a-thinking, nor "gpt-%-a" that of any gpt row.
    for (const char* odd : {"gpt-test_a", "gpt-%-a", "gpt-%%"}) {
        SCOPED_TRACE(odd);
        auto prices = lookup_price_cached(conn(), cache, odd);
        ASSERT_TRUE(prices);
        EXPECT_FALSE(prices->has_value());
    }
}

// Each case stores one row, repairs it and compares the entry in memory with the total in the
// table. The repair has to leave both unchanged when it prices nothing.
TEST_F(UsagePricingDb, CostRepairPricesRowsWithTokensButNoCost) {
    struct Case {
        const char* name;
        LogRow row;
        bool priced;
        std::array<const char*, 5> costs; // input, output, cache read, cache creation, total
    };
    // For codex the semantics value decides what is taken off the 1000 input tokens before
    // pricing. With 0 the 800 cache reads go, leaving 200 and 0.000600; with 1 the 100 cache
    // writes go too, leaving 100 and 0.000300; with 2 nothing goes, giving 0.003000. The result
    // stops at zero when the cache reads exceed the input. The multiplier touches the total alone:
    // (0.003 + 0.0075) * 1.5 = 0.01575.
    const Case cases[] = {
        {"multiplier on the total only",
         {.model = "gpt-test-a", .input = 1000, .output = 500, .multiplier = "1.5"},
         true,
         {"0.003000", "0.007500", "0.000000", "0.000000", "0.015750"}},
        {"codex semantics 0",
         {.app = "codex", .model = "gpt-test-a", .input = 1000, .cache_read = 800, .cache_creation = 100},
         true,
         {"0.000600", "0.000000", "0.000240", "0.000375", "0.001215"}},
        {"codex semantics 1",
         {.app = "codex",
          .model = "gpt-test-a",
          .input = 1000,
          .cache_read = 800,
          .cache_creation = 100,
          .semantics = 1},
         true,
         {"0.000300", "0.000000", "0.000240", "0.000375", "0.000915"}},
        {"codex semantics 2",
         {.app = "codex",
          .model = "gpt-test-a",
          .input = 1000,
          .cache_read = 800,
          .cache_creation = 100,
          .semantics = 2},
         true,
         {"0.003000", "0.000000", "0.000240", "0.000375", "0.003615"}},
        {"codex input below cache",
         {.app = "codex", .model = "gpt-test-a", .input = 500, .cache_read = 800},
         true,
         {"0.000000", "0.000000", "0.000240", "0.000000", "0.000240"}},
        {"claude ignores semantics",
         {.model = "gpt-test-a", .input = 1000, .cache_read = 800, .semantics = 1},
         true,
         {"0.003000", "0.000000", "0.000240", "0.000000", "0.003240"}},
        {"cut, not rounded",
         {.model = "kimi-test-b", .input = 1, .output = 1},
         true,
         {"0.000001", "0.000002", "0.000000", "0.000000", "0.000003"}},
        {"bad multiplier counts as 1",
         {.model = "gpt-test-a", .input = 1000, .multiplier = "abc"},
         true,
         {"0.003000", "0.000000", "0.000000", "0.000000", "0.003000"}},
        {"unparsable total counts as 0",
         {.model = "gpt-test-a", .input = 1000, .cost = "n/a"},
         true,
         {"0.003000", "0.000000", "0.000000", "0.000000", "0.003000"}},
        // Only the plain form is a number: blanks around it or a lone point are not.
        {"padded total counts as 0",
         {.model = "gpt-test-a", .input = 1000, .cost = " 5"},
         true,
         {"0.003000", "0.000000", "0.000000", "0.000000", "0.003000"}},
        {"total without whole digits counts as 0",
         {.model = "gpt-test-a", .input = 1000, .cost = ".5"},
         true,
         {"0.003000", "0.000000", "0.000000", "0.000000", "0.003000"}},
        {"multiplier ending in a point counts as 1",
         {.model = "gpt-test-a", .input = 1000, .multiplier = "2."},
         true,
         {"0.003000", "0.000000", "0.000000", "0.000000", "0.003000"}},
        {"unknown model, priced request model",
         {.model = "unknown", .request_model = "kimi-test-b", .input = 1000000},
         true,
         {"1.000000", "0.000000", "0.000000", "0.000000", "1.000000"}},
        {"placeholder pricing model falls back to the model",
         {.model = "gpt-test-a", .pricing_model = "unknown", .input = 1000},
         true,
         {"0.003000", "0.000000", "0.000000", "0.000000", "0.003000"}},
        {"pricing model without a price is final",
         {.model = "gpt-test-a", .pricing_model = "nothing-known", .input = 1000},
         false,
         {}},
        {"positive total left alone", {.model = "gpt-test-a", .input = 1000, .cost = "0.5"}, false, {}},
        {"no tokens left alone", {.model = "gpt-test-a"}, false, {}},
    };
    test::TargetLogCapture log("quvix_lib::services::usage_stats");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogRow row = c.row;
        // The id is the position in the table, and the log lines expected at the end name r7 and
        // r11. A case inserted before those two shifts the numbers and must be followed by a
        // change there.
        row.id = "r" + std::to_string(n++);
        RequestLogEntry e = entry(row);
        // A new cache for each case keeps a price found earlier from answering for a later one.
        PriceLookupCache cache;
        auto done = recompute_request_cost(conn(), e, cache);
        ASSERT_TRUE(done) << done.error().display();
        // A row left alone is a successful call that returns false; only a real failure would lack
        // a value.
        EXPECT_EQ(*done, c.priced);
        // The cases that price nothing have null pointers in costs, so they must leave the loop
        // before the strings below are built from them.
        if (!c.priced) {
            EXPECT_EQ(e.total_cost_usd, row.cost);
            EXPECT_EQ(stored_total(row.id), row.cost);
            continue;
        }
        EXPECT_EQ((std::array<std::string, 5>{e.input_cost_usd, e.output_cost_usd, e.cache_read_cost_usd,
                                              e.cache_creation_cost_usd, e.total_cost_usd}),
                  (std::array<std::string, 5>{c.costs[0], c.costs[1], c.costs[2], c.costs[3], c.costs[4]}));
        // The entry was checked above; this shows that the same total also reached the table.
        EXPECT_EQ(stored_total(row.id), c.costs[4]);
    }
    // The multiplier that is no number was said, with the row and the text.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"warning 历史用量倍率解析失败 request_id=r7: abc - invalid decimal",
                                        "warning 历史用量倍率解析失败 request_id=r11: 2. - invalid decimal"}));
}

// Runs the backfill three times over the same rows: for one model, for all of them, and once more
// when nothing is left that can be priced.
TEST_F(UsagePricingDb, BackfillPricesAllCostlessRowsInOneTransaction) {
    // Row a0 holds "0.000000" and the other two "0". Both count as costless, so zero is judged by
    // value and not by its text.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(test::insert_log_row(
            conn(),
            {.id = "a" + std::to_string(i), .model = "gpt-test-a", .input = 1000, .cost = i == 0 ? "0.000000" : "0"}));
    // This row has cache reads as its only tokens, which is enough to be priced: 1000000 * 0.3 /
    // 1000000 = 0.300000.
    ASSERT_TRUE(test::insert_log_row(conn(), {.id = "cache-only", .model = "gpt-test-a", .cache_read = 1000000}));
    // No price exists for this model, so the row stays at "0", is missing from the counts and does
    // not make the run fail.
    ASSERT_TRUE(test::insert_log_row(conn(), {.id = "unpriced", .model = "mystery-model", .input = 10}));
    ASSERT_TRUE(test::insert_log_row(conn(), {.id = "kimi", .model = "kimi-test-b", .input = 1000000}));

    // Restricted to one model: only the rows that model's price concerns.
    auto restricted = run_cost_backfill(conn(), std::string("kimi-test-b"));
    ASSERT_TRUE(restricted) << restricted.error().display();
    EXPECT_EQ(*restricted, 1u);
    EXPECT_EQ(stored_total("kimi"), "1.000000");
    // The gpt-test-a rows were just as costless, so an untouched a1 shows that the restriction
    // held.
    EXPECT_EQ(stored_total("a1"), "0");

    // Capturing starts after the restricted run, so the expected lines belong to the unrestricted
    // runs alone.
    test::TargetLogCapture log("quvix_lib::services::usage_stats");
    auto all = run_cost_backfill(conn(), std::nullopt);
    ASSERT_TRUE(all);
    // The four are a0, a1, a2 and cache-only. The kimi row already has a positive total from the
    // first run, and the unpriced one is not counted.
    EXPECT_EQ(*all, 4u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"info 已回填 4 条缺失的用量成本"});
    EXPECT_EQ(stored_total("cache-only"), "0.300000");
    EXPECT_EQ(stored_total("unpriced"), "0");
    // The backfill must end the transaction it opened, or the next run on this connection would
    // start inside it.
    EXPECT_FALSE(conn().in_transaction());
    // Repeating the run is harmless: repaired rows now have a positive total and are passed over,
    // and the unpriced row is still not counted.
    auto again = run_cost_backfill(conn(), std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
    EXPECT_EQ(log.lines().size(), 1u) << "nothing repaired, nothing logged";
}

// Makes one of five updates fail and expects the whole run to be undone, whichever rows had been
// written before it.
TEST_F(UsagePricingDb, BackfillFailureLeavesEveryRowAsItWas) {
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(test::insert_log_row(
            conn(), {.id = "r" + std::to_string(i), .model = "gpt-test-a", .input = 1000, .at = i}));
    // In SQLite, RAISE(ABORT) undoes only the statement that fired the trigger. Earlier updates
    // and the transaction itself stay, so the old totals come back only if the backfill rolls
    // back.
    ASSERT_TRUE(conn().exec("CREATE TRIGGER refuse_r5 BEFORE UPDATE ON proxy_request_logs WHEN NEW.request_id = 'r5' "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    auto run = run_cost_backfill(conn(), std::nullopt);
    ASSERT_FALSE(run);
    // The message is that of a failed cost update, which shows that pricing worked and the run
    // stopped at the write.
    EXPECT_NE(run.error().display().find("更新请求成本失败: "), std::string::npos);
    EXPECT_FALSE(conn().in_transaction());
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(stored_total("r" + std::to_string(i)), "0");
}

// Compares entries built in memory with the candidate ids of one model, so no database is needed.
TEST(UsageBackfillMatch, RowsConcernedByAModelPrice) {
    // The ids are the dated name and "claude-sonnet-4-5".
    const auto ids = model_lookup_candidates("claude-sonnet-4-5-20250929");
    const auto row = [](std::string model, std::optional<std::string> request = std::nullopt) {
        RequestLogEntry e;
        e.model = std::move(model);
        e.request_model = std::move(request);
        return e;
    };
    EXPECT_TRUE(row_matches_model_ids(row("claude-sonnet-4-5"), ids));
    // The row's own name is expanded too: this text is not among the ids, but its candidate
    // "claude-sonnet-4-5" is.
    EXPECT_TRUE(row_matches_model_ids(row("anthropic/claude-sonnet-4.5"), ids));
    EXPECT_TRUE(row_matches_model_ids(row("claude-sonnet-4-5-20250929"), ids));
    // A placeholder model gives no candidates, so the request model decides. Without one, as in
    // the last check, the row matches nothing.
    EXPECT_TRUE(row_matches_model_ids(row("unknown", "claude-sonnet-4-5"), ids));
    EXPECT_FALSE(row_matches_model_ids(row("gpt-4o"), ids));
    EXPECT_FALSE(row_matches_model_ids(row("unknown"), model_lookup_candidates("claude-opus-4-1-20250805")));
}

// An imported entry counts as recorded when its request id is known or when a proxy row describes
// the same request. The stored rows differ in app, status, cache writes or semantics so that each
// rule can be tried separately.
TEST_F(UsagePricingDb, ImportedEntryAlreadyRecordedByIdOrProxyTwin) {
    const std::int64_t t = 1'750'000'000;
    // Stored 300 seconds before t and under another app name. The entry at t matches it, while the
    // one at t + 301 is 601 seconds away and does not.
    ASSERT_TRUE(test::insert_log_row(
        conn(),
        {.id = "desk", .app = "claude-desktop", .model = "claude-x", .input = 10, .output = 20, .at = t - 300}));
    // App, model, tokens and time equal those of an entry below; the status 429 alone keeps the
    // two from being twins.
    ASSERT_TRUE(test::insert_log_row(
        conn(),
        {.id = "throttled", .app = "claude", .model = "claude-y", .input = 10, .output = 20, .status = 429, .at = t}));
    // This row and "cc" both hold 1200 cache writes and meet an entry with none. For gemini the
    // difference is overlooked, for claude it separates the two.
    ASSERT_TRUE(test::insert_log_row(
        conn(), {.id = "gem", .app = "gemini", .model = "gemini-2", .input = 5, .cache_creation = 1200, .at = t}));
    ASSERT_TRUE(test::insert_log_row(
        conn(), {.id = "cc", .app = "claude", .model = "claude-z", .input = 5, .cache_creation = 1200, .at = t}));
    // The codex pair differs in semantics. An entry with 500 cache writes matches the row with
    // semantics 0, which has none set, but not the one with semantics 2.
    ASSERT_TRUE(test::insert_log_row(
        conn(), {.id = "cx0", .app = "codex", .model = "gpt-5", .input = 7, .semantics = 0, .at = t}));
    ASSERT_TRUE(test::insert_log_row(
        conn(), {.id = "cx2", .app = "codex", .model = "gpt-6", .input = 7, .semantics = 2, .at = t}));
    struct Case {
        const char* name;
        UsageEntry entry;
        bool twin;
    };
    // The last number of an entry is its cache writes. In the fifth case a single write more than
    // the "desk" row has is enough to prevent a match, although the time is exactly equal. An
    // entry whose model is "unknown" still needs the other values to fit.
    const Case cases[] = {
        {"claude vs claude-desktop 300 s earlier", {"claude", "session_log", "claude-x", t, 10, 20, 0, 0}, true},
        {"601 s later", {"claude", "session_log", "claude-x", t + 301, 10, 20, 0, 0}, false},
        {"failed proxy request", {"claude", "session_log", "claude-y", t, 10, 20, 0, 0}, false},
        {"gemini without cache writes", {"gemini", "gemini_session", "gemini-2", t, 5, 0, 0, 0}, true},
        {"claude without cache writes", {"claude", "session_log", "claude-x", t - 300, 10, 20, 0, 1}, false},
        {"claude entry without the proxy's cache writes", {"claude", "session_log", "claude-z", t, 5, 0, 0, 0}, false},
        {"codex writes vs proxy semantics 0", {"codex", "codex_session", "gpt-5", t, 7, 0, 0, 500}, true},
        {"codex writes vs proxy semantics 2", {"codex", "codex_session", "gpt-6", t, 7, 0, 0, 500}, false},
        {"unknown model matches any", {"gemini", "gemini_session", "unknown", t, 5, 0, 0, 1200}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto twin = duplicate_proxy_log_exists(conn(), c.entry);
        ASSERT_TRUE(twin) << twin.error().display();
        EXPECT_EQ(*twin, c.twin);
        // Both functions must give the same answer for the same entry, so a change to the matching
        // rules has to reach both.
        auto by_old_name = proxy_row_duplicates_entry(conn(), c.entry);
        ASSERT_TRUE(by_old_name);
        EXPECT_EQ(*by_old_name, c.twin);
        // No stored row has this id, so the answer can come only from the search for a twin.
        auto recorded = request_log_entry_recorded(conn(), "fresh-id", c.entry);
        ASSERT_TRUE(recorded);
        EXPECT_EQ(*recorded, c.twin);
    }
    // A known request id is recorded whatever its tokens.
    auto known = request_log_entry_recorded(conn(), "gem", UsageEntry{"x", "y", "z", 0, 1, 1, 1, 1});
    ASSERT_TRUE(known);
    EXPECT_TRUE(*known);
}

// Looks only at the app and the time of stored rows; the codex row at exactly t shows that other
// apps do not count.
TEST_F(UsagePricingDb, GrokTakeoverSeesAnyProxyGrokRequestNearby) {
    const std::int64_t t = 1'750'000'000;
    ASSERT_TRUE(test::insert_log_row(conn(), {.id = "other", .app = "codex", .at = t}));
    auto none = grok_takeover_active_near(conn(), t);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // The status 502 does not matter here, unlike in the twin search, where a failed request is
    // passed over. The row lies 100 seconds after t, so the search also looks forward in time.
    ASSERT_TRUE(test::insert_log_row(conn(), {.id = "grok", .app = "grokbuild", .status = 502, .at = t + 100}));
    auto near = grok_takeover_active_near(conn(), t);
    ASSERT_TRUE(near);
    EXPECT_TRUE(*near);
    // Seen from t - 600 the grok row is 700 seconds ahead, which is too far.
    auto far = grok_takeover_active_near(conn(), t - 600);
    ASSERT_TRUE(far);
    EXPECT_FALSE(*far);
}

} // namespace
} // namespace quvix::database
