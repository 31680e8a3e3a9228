// A generated home where Claude Code, Codex and Gemini CLI left session logs over three days,
// with token counts and prices chosen so that every figure is known: read by the sync command,
// the statistics commands must give exactly those totals per day, client, model and provider.
// The home also holds the two cases that would double usage if they were counted naively: a
// Claude response the proxy already logged, and a Codex fork that replays its parent's events.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "app/app_state.h"
#include "assembly/command_registry.h"
#include "clients/codex/usage/rollout_fixture.h"
#include "clients/codex/usage/rollout_records.h"
#include "core/text/time.h"
#include "database/database.h"
#include "database/local_time.h"
#include "database/request_log_bulk.h"
#include "database/usage_sql.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/request_log_rows.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
namespace cx = clients::codex::usage::test_rollout;

// Dollars per million tokens are also micro-dollars per token, so costs stay in whole numbers.
// With e2e-claude-a, 100 input and 10 output tokens cost 100*3 + 10*15 = 450 micro-dollars, or
// "0.000450".
struct Price {
    std::int64_t input, output, cache_read, cache_creation; // whole US dollars per million tokens
};
// Whole-dollar prices make every row's cost a whole number of micro-dollars.
const std::map<std::string, Price> kPrices = {{"e2e-claude-a", {3, 15, 1, 4}},
                                              {"e2e-claude-b", {1, 5, 1, 2}},
                                              {"e2e-gpt", {2, 8, 1, 0}},
                                              {"e2e-gemini", {1, 4, 1, 0}}};

// Expected sums for one group of requests. The input leaves out cached tokens, so all_tokens can
// add the four counts without counting any token twice.
struct Tally {
    std::int64_t requests = 0, input = 0, output = 0, cache_read = 0, cache_creation = 0, micro = 0;
    std::int64_t all_tokens() const { return input + output + cache_read + cache_creation; }
};

// Writes a non-negative amount the way the commands report a cost, with exactly six decimals: 4000
// becomes "0.004000" and 1234567 becomes "1.234567".
std::string micro_text(std::int64_t micro) { return fmt::format("{}.{:06}", micro / 1000000, micro % 1000000); }

std::string rfc3339(std::int64_t unix_seconds) {
    return core::text::format_rfc3339_utc(core::text::Instant(std::chrono::seconds(unix_seconds)));
}

// Writes the clients' logs and the expected figures side by side: generate() creates a log entry
// and, at the same step, adds its tokens and cost to the tallies through expect(). A test calls
// generate() first, then the sync command, then compares the statistics with the tallies. A new
// kind of entry needs both halves, or the totals drift apart.
class UsageHomeTotals : public ::testing::Test {
  protected:
    void SetUp() override {
        // This cache is outside the fixture, and each test writes rollouts with the same ids into
        // a new home. It is cleared before and after, so no test starts from what another one
        // read.
        clients::codex::usage::clear_codex_sync_cache();
        // These variables can point the clients' folders elsewhere. With them unset, the logs
        // written below the throwaway home are the ones the sync reads.
        for (const char* name : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "GEMINI_CLI_HOME"}) m_home.env().unset(name);
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        m_state = std::make_shared<app::AppState>();
        m_state->db = *opened;
        m_app.manage(m_state);
        // The lock is held until SetUp returns, which covers all the price rows.
        auto lock = m_state->db->lock();
        ASSERT_TRUE(lock);
        // The model name fills the first two columns, and the prices are stored as text. The rows
        // come from the same table that expect() uses, so both sides calculate with the same
        // prices.
        for (const auto& [model, p] : kPrices)
            ASSERT_TRUE(lock->conn().execute("INSERT OR REPLACE INTO model_pricing VALUES (?1, ?1, ?2, ?3, ?4, ?5)",
                                             model, std::to_string(p.input), std::to_string(p.output),
                                             std::to_string(p.cache_read), std::to_string(p.cache_creation)));
    }
    void TearDown() override { clients::codex::usage::clear_codex_sync_cache(); }

    // A failed command is recorded but does not stop the test, and its error is returned, so the
    // comparisons that follow show it as well.
    Json call(const std::string& name, Json args = Json::object()) {
        auto [ok, out] = test::call_command(m_table, m_app, name, std::move(args));
        EXPECT_TRUE(ok) << name << ": " << out;
        return out;
    }

    // `billed` is the input the statistics count: without the cached part where the client
    // counts it inside its input.
    void expect(const std::string& app, const std::string& provider, const std::string& model, std::int64_t at,
                std::int64_t billed, std::int64_t output, std::int64_t cache_read, std::int64_t cache_creation,
                std::optional<std::int64_t> cost_micro = {}) {
        // A model without an entry in kPrices throws here, so a new model needs its price before
        // it is used.
        const Price& p = kPrices.at(model);
        // The cost follows from the prices unless the caller gives one, as it must for a row whose
        // cost was logged by the proxy.
        const std::int64_t micro = cost_micro.value_or(billed * p.input + output * p.output +
                                                       cache_read * p.cache_read + cache_creation * p.cache_creation);
        // Days are local calendar days, as in the trend command, so the expected day is derived
        // from the timestamp and not from the loop that produced it.
        const auto date = database::local_date_of(at);
        ASSERT_TRUE(date);
        // One event is added to the overall tally and to one group of each kind. The maps create a
        // group on first use, so their sizes later tell how many apps, models and providers the
        // commands must list. The provider key includes the client.
        for (Tally* t : {&all, &per_day[database::format_day(*date)], &per_app[app], &per_model[model],
                         &per_provider[provider + "|" + app]}) {
            ++t->requests;
            t->input += billed, t->output += output, t->cache_read += cache_read;
            t->cache_creation += cache_creation, t->micro += micro;
        }
    }

    // Local noon of day `d` (0, 1, 2) of the generated range, plus `minutes`.
    static std::int64_t at(int d, int minutes) {
        // Day 0 is 10 March. Since the base is noon, at(0, -720) is the midnight that opens the
        // range, and at(3, -720) - 1 is the last second of 12 March. The latest offset in
        // generate() is 626 minutes, 22:26, so an entry never slips into the next day.
        return *database::local_wall_time_to_unix(2026, 3, 10 + d, 12, 0) + minutes * 60;
    }

    void generate() {
        // A fixed seed and a fixed order of draws give the same logs on every run, so a failure
        // can be repeated. Adding or moving a call to next() changes all the numbers after it,
        // though the tallies change with them.
        std::uint32_t seed = 2718;
        const auto next = [&seed](std::uint32_t mod) {
            // Unsigned arithmetic wraps by definition. The low bits of such a generator repeat
            // quickly, so they are shifted away before the remainder, which lies between 0 and mod
            // - 1.
            seed = seed * 1103515245u + 12345u;
            return static_cast<std::int64_t>((seed >> 8) % mod);
        };

        // Claude Code: two sessions a day, four single-line responses each, two models.
        for (int d = 0; d < 3; ++d)
            for (int s = 0; s < 2; ++s) {
                const std::string session = fmt::format("claude-{}-{}", d, s);
                std::string text;
                for (int i = 0; i < 4; ++i) {
                    const std::string model = i % 2 ? "e2e-claude-b" : "e2e-claude-a";
                    // The sessions start an hour apart and their responses are seven minutes
                    // apart: 0, 7, 14, 21 and 60, 67, 74, 81 minutes after noon. No two Claude
                    // responses of this loop share a time.
                    const std::int64_t when = at(d, s * 60 + i * 7);
                    // Input and output are never zero, so each line has usage to import and counts
                    // as one request.
                    const std::int64_t in = 10 + next(500), out = 1 + next(900), cr = next(9000), cc = next(700);
                    text += claude_line(session, model, when, in, out, cr, cc);
                    expect("claude", "_session", model, when, in, out, cr, cc);
                }
                if (d == 1 && s == 0) {
                    // Logged by the proxy half a minute earlier: its row counts, with the proxy's cost.
                    const std::int64_t when = at(d, 200);
                    // The proxy's cost is chosen to differ from the list price. 111*3 + 222*15
                    // would be 3663 micro-dollars, while the row says 0.004, which is 4000, so a
                    // total built from the wrong one of the two is off by 337.
                    ASSERT_TRUE(insert_proxy_row({.id = "proxy-1",
                                                  .provider = "p-anthropic",
                                                  .model = "e2e-claude-a",
                                                  .input = 111,
                                                  .output = 222,
                                                  .cost = "0.004",
                                                  .at = when - 30}));
                    expect("claude", "p-anthropic", "e2e-claude-a", when - 30, 111, 222, 0, 0, 4000);
                    // The same response as the client logged it, 30 seconds later and with the
                    // same counts. There is no expect() for it, because the sync has to recognise
                    // it as already counted.
                    text += claude_line(session, "e2e-claude-a", when, 111, 222, 0, 0);
                }
                test::write_text(m_home.path() / ".claude" / "projects" / "-home-me-proj" / (session + ".jsonl"), text);
            }

        // Codex: one rollout with a turn a day; a parent and its fork, which starts by replaying
        // the parent's three events before it works on its own.
        const auto offset_ms = [](std::int64_t unix_seconds) { return unix_seconds * 1000 - cx::kBaseMs; };
        // All three rollouts lie in the folder of 10 March, even though their events reach into
        // the next two days. The expected day comes from each event's own timestamp.
        const auto rollout = [&](const char* id) {
            return m_home.path() / ".codex" / "sessions" / "2026" / "03" / "10" /
                   (std::string("rollout-2026-03-10T12-00-00-") + id + ".jsonl");
        };
        constexpr const char* kRoot = "019a0000-0000-7000-8000-0000000000e1";
        constexpr const char* kParent = "019a0000-0000-7000-8000-0000000000e2";
        constexpr const char* kChild = "019a0000-0000-7000-8000-0000000000e3";
        {
            // The session opens five minutes before the first noon, and the turn context follows
            // one millisecond later. It is the record that names the model; the token events after
            // it carry only counts.
            std::string text =
                cx::meta(offset_ms(at(0, -5)), kRoot) + cx::turn_context(offset_ms(at(0, -5)) + 1, "e2e-gpt");
            // Codex events carry a running total for the session besides the counts of the latest
            // turn, so the total has to grow across all nine events and must not start again with
            // a new day.
            cx::Counts total;
            for (int d = 0; d < 3; ++d)
                for (int i = 0; i < 3; ++i) {
                    const std::int64_t when = at(d, 300 + i * 11);
                    const cx::Counts own{static_cast<std::uint64_t>(2000 + next(20000)), 0,
                                         static_cast<std::uint64_t>(10 + next(2000))};
                    cx::Counts last = own;
                    // The cached part is drawn below this turn's input, so the difference booked
                    // as input is always above zero.
                    last.cached = static_cast<std::uint64_t>(next(static_cast<std::uint32_t>(own.input)));
                    total.input += last.input, total.cached += last.cached, total.output += last.output;
                    text += cx::token_count(offset_ms(when), total, last);
                    // Cached tokens are part of Codex's input count, so they are taken out of the
                    // input here and booked as cache reads.
                    expect("codex", "_codex_session", "e2e-gpt", when,
                           static_cast<std::int64_t>(last.input - last.cached), static_cast<std::int64_t>(last.output),
                           static_cast<std::int64_t>(last.cached), 0);
                }
            test::write_text(rollout(kRoot), text);
        }
        {
            // 18:40 on 11 March. The parent's events follow after 60, 120, 180 and 840 seconds,
            // and the fork is made at 400, between the third and the fourth.
            const std::int64_t start = at(1, 400);
            std::string parent =
                cx::meta(offset_ms(start), kParent) + cx::turn_context(offset_ms(start) + 1, "e2e-gpt");
            std::string replay;
            cx::Counts total, at_fork;
            for (int i = 0; i < 4; ++i) {
                // The fourth event comes after the fork: the parent has been written past it.
                const std::int64_t when = start + 60 + i * 60 + (i == 3 ? 600 : 0);
                // The turns are 300/0/30, 400/50/31, 500/100/32 and 600/150/33 for input, cached
                // and output. After three of them the running total is 1200/150/93, which is where
                // the fork begins.
                const cx::Counts last{static_cast<std::uint64_t>(300 + 100 * i), static_cast<std::uint64_t>(50 * i),
                                      static_cast<std::uint64_t>(30 + i)};
                total.input += last.input, total.cached += last.cached, total.output += last.output;
                parent += cx::token_count(offset_ms(when), total, last);
                // The replay repeats the parent's counts and totals under new timestamps, a few
                // milliseconds after the fork, so time alone does not mark it as a copy. The comma
                // keeps both assignments under the condition, and at_fork ends as the total after
                // the third event.
                if (i < 3) replay += cx::token_count(offset_ms(start + 400) + 2 + i, total, last), at_fork = total;
                // Called once per parent event and never for the replayed copy: the parent's four
                // events count, the fork's first three do not.
                expect("codex", "_codex_session", "e2e-gpt", when, static_cast<std::int64_t>(last.input - last.cached),
                       static_cast<std::int64_t>(last.output), static_cast<std::int64_t>(last.cached), 0);
            }
            test::write_text(rollout(kParent), parent);
            const std::int64_t own_at = at(2, 500);
            // The fork goes on from the inherited total: 1200 + 1234 = 2434 input, 350 cached and
            // 170 output. Only the increase belongs to it.
            cx::Counts child_total = at_fork;
            const cx::Counts own{1234, 200, 77};
            child_total.input += own.input, child_total.cached += own.cached, child_total.output += own.output;
            // The metadata names the parent, and the replay comes before the fork's own event, so
            // the file reads as a continuation of the parent's conversation.
            test::write_text(rollout(kChild), cx::meta(offset_ms(start + 400), kChild, std::string(kParent)) +
                                                  cx::turn_context(offset_ms(start + 400) + 1, "e2e-gpt") + replay +
                                                  cx::token_count(offset_ms(own_at), child_total, own));
            // Booked as 1034 input, 77 output and 200 cached tokens, which cost 1034*2 + 77*8 +
            // 200 = 2884 micro-dollars. Counting the whole running total would book 2434 - 350 =
            // 2084 input tokens instead.
            expect("codex", "_codex_session", "e2e-gpt", own_at, 1234 - 200, 77, 200, 0);
        }

        // Gemini CLI: one chat a day, thoughts counted as output, cached tokens inside the input.
        for (int d = 0; d < 3; ++d) {
            Json messages = Json::array();
            for (int i = 0; i < 3; ++i) {
                const std::int64_t when = at(d, 600 + i * 13);
                // Input is at least 500 and cached at most 399, so the difference never drops
                // below 101.
                const std::int64_t in = 500 + next(5000), cached = next(400), out = 5 + next(800), thoughts = next(300);
                // The user's message has no token counts and adds nothing to the expected
                // requests; only the reply after it does.
                messages.push_back({{"id", "u" + std::to_string(i)}, {"type", "user"}, {"content", "go"}});
                messages.push_back(
                    {{"id", "g" + std::to_string(i)},
                     {"type", "gemini"},
                     {"timestamp", rfc3339(when)},
                     {"model", "e2e-gemini"},
                     {"tokens", {{"input", in}, {"output", out}, {"cached", cached}, {"thoughts", thoughts}}}});
                expect("gemini", "_gemini_session", "e2e-gemini", when, in - cached, out + thoughts, cached, 0);
            }
            // Unlike the line-based logs of the other two clients, a chat is a single JSON
            // document, so it is written once all its messages are collected. Each day has its own
            // session id.
            test::write_text(m_home.path() / ".gemini" / "tmp" / "0123abcd" / "chats" /
                                 fmt::format("session-2026-03-1{}T12-00-d{}.json", d, d),
                             Json{{"sessionId", "gemini-" + std::to_string(d)}, {"messages", messages}}.dump());
        }
    }

    // One single-line Claude Code response.
    std::string claude_line(const std::string& session, const std::string& model, std::int64_t when, std::int64_t input,
                            std::int64_t output, std::int64_t cache_read, std::int64_t cache_creation) {
        // The serial runs through the whole test, so message ids stay unique across sessions and
        // also for lines appended after a first sync. A repeated id could pass for a response that
        // is already stored.
        const int n = ++m_serial;
        return fmt::format(
            R"({{"type":"assistant","sessionId":"{}","uuid":"u-{}","parentUuid":"u-{}","timestamp":"{}",)"
            R"("message":{{"id":"msg_{}","model":"{}","content":[{{"type":"text"}}],"stop_reason":"end_turn",)"
            R"("usage":{{"input_tokens":{},"output_tokens":{},"cache_read_input_tokens":{},)"
            R"("cache_creation_input_tokens":{}}}}}}})"
            "\n",
            session, n, n - 1, rfc3339(when), n, model, input, output, cache_read, cache_creation);
    }

    // Takes the lock only for this one insert and answers false if either the lock or the insert
    // fails, which the caller asserts on.
    bool insert_proxy_row(const test::LogRow& row) {
        auto lock = m_state->db->lock();
        return lock && test::insert_log_row(lock->conn(), row);
    }

    // Compares one summary with its tally field by field. The cost is compared as text, so
    // rounding or a different number of decimals shows up, and the real total includes both kinds
    // of cache tokens.
    static void expect_summary(const Json& s, const Tally& t) {
        EXPECT_EQ(s["totalRequests"], t.requests);
        EXPECT_EQ(s["totalCost"], micro_text(t.micro));
        EXPECT_EQ(s["totalInputTokens"], t.input);
        EXPECT_EQ(s["totalOutputTokens"], t.output);
        EXPECT_EQ(s["totalCacheReadTokens"], t.cache_read);
        EXPECT_EQ(s["totalCacheCreationTokens"], t.cache_creation);
        EXPECT_EQ(s["realTotalTokens"], t.all_tokens());
    }

    test::TempHome m_home;
    shell::RecordingEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
    std::shared_ptr<app::AppState> m_state;
    int m_serial = 0;
    Tally all;
    std::map<std::string, Tally> per_day, per_app, per_model, per_provider;
};

TEST_F(UsageHomeTotals, EveryStatisticsCommandGivesTheGeneratedTotals) {
    generate();
    // 24 Claude responses, the proxy's twin left out; 9 + 4 + 1 Codex events, the replay left
    // out; 9 Gemini replies.
    const Json first = call("sync_session_usage");
    EXPECT_EQ(first["imported"], 24 + 14 + 9) << first;
    EXPECT_EQ(first["errors"], Json::array()) << first;
    EXPECT_EQ(first["deferredFiles"], 0) << first;
    // Nothing has changed on disk: the second pass looks at the same number of files and adds no
    // row.
    const Json second = call("sync_session_usage");
    EXPECT_EQ(second["imported"], 0) << second;
    EXPECT_EQ(second["filesScanned"], first["filesScanned"]);

    // The end is the last second that belongs to the range. Every generated entry lies inside it,
    // so the summary with the range and the one without must agree.
    const Json range = {{"startDate", at(0, -720)}, {"endDate", at(3, -720) - 1}};
    expect_summary(call("get_usage_summary", range), all);
    expect_summary(call("get_usage_summary"), all);

    const Json apps = call("get_usage_summary_by_app", range);
    // The equal size rules out a missing or an extra client; an unknown name would make the lookup
    // below throw.
    ASSERT_EQ(apps.size(), per_app.size()) << apps;
    for (const Json& a : apps) {
        SCOPED_TRACE(a["appType"].dump());
        expect_summary(a["summary"], per_app.at(a["appType"].get<std::string>()));
        Json filter = range;
        filter["appType"] = a["appType"];
        // The same client's figures are asked for in two ways, as a group and through the filter,
        // and must match one tally.
        expect_summary(call("get_usage_summary", filter), per_app.at(a["appType"].get<std::string>()));
    }

    const Json trend = call("get_usage_trends", range);
    ASSERT_EQ(trend.size(), 3u) << trend;
    for (int d = 0; d < 3; ++d) {
        // Steps by calendar date and not by adding 24 hours, so a day of another length would not
        // shift the labels.
        const auto day = database::add_days(*database::local_date_of(at(0, 0)), d);
        SCOPED_TRACE(database::format_day(day));
        const Json& point = trend[static_cast<std::size_t>(d)];
        const Tally& t = per_day.at(database::format_day(day));
        EXPECT_EQ(point["date"], database::local_midnight_rfc3339(day));
        EXPECT_EQ(point["requestCount"], t.requests);
        EXPECT_EQ(point["totalCost"], micro_text(t.micro));
        EXPECT_EQ(point["totalInputTokens"], t.input);
        EXPECT_EQ(point["totalOutputTokens"], t.output);
        // A trend point's total is input and output alone, with the cache counts in fields of
        // their own. The totalTokens of the model and provider statistics below does include the
        // cache.
        EXPECT_EQ(point["totalTokens"], t.input + t.output);
        EXPECT_EQ(point["totalCacheReadTokens"], t.cache_read);
        EXPECT_EQ(point["totalCacheCreationTokens"], t.cache_creation);
    }

    const Json models = call("get_model_stats", range);
    ASSERT_EQ(models.size(), per_model.size()) << models;
    for (const Json& m : models) {
        SCOPED_TRACE(m["model"].dump());
        const Tally& t = per_model.at(m["model"].get<std::string>());
        EXPECT_EQ(m["requestCount"], t.requests);
        EXPECT_EQ(m["totalTokens"], t.all_tokens());
        EXPECT_EQ(m["totalCost"], micro_text(t.micro));
    }

    const Json providers = call("get_provider_stats", range);
    ASSERT_EQ(providers.size(), per_provider.size()) << providers;
    for (const Json& p : providers) {
        // Built in the same way as the key in expect(). The Claude usage falls into two groups,
        // one for the session logs and one for the proxy's provider.
        const std::string key = p["providerId"].get<std::string>() + "|" + p["appType"].get<std::string>();
        SCOPED_TRACE(key);
        const Tally& t = per_provider.at(key);
        EXPECT_EQ(p["requestCount"], t.requests);
        EXPECT_EQ(p["totalTokens"], t.all_tokens());
        EXPECT_EQ(p["totalCost"], micro_text(t.micro));
    }
    // A page of one row must still report the number of all matching rows: the 47 imported ones
    // and the proxy's own, 48 in total.
    EXPECT_EQ(call("get_request_logs", {{"filters", range}, {"page", 0}, {"pageSize", 1}})["total"], all.requests);

    // A day filter narrows every figure to that day's share.
    const Json middle = {{"startDate", at(1, -720)}, {"endDate", at(2, -720) - 1}};
    const auto day1 = database::format_day(*database::local_date_of(at(1, 0)));
    // The middle day has 19 requests: eight Claude responses and the proxy's row, three Codex
    // turns and the parent's four events, and three Gemini replies.
    expect_summary(call("get_usage_summary", middle), per_day.at(day1));
}

// The same home through the bulk form of a first import (the request-log indexes dropped and
// built again at the end, the roll-ups filled before the sync answers), then responses
// appended to a log and synced, then the Codex usage rebuilt: exact totals after each.
TEST_F(UsageHomeTotals, BulkFirstSyncAppendAndRebuildKeepTheTotalsExact) {
    generate();
    const fs::path project = m_home.path() / ".claude" / "projects" / "-home-me-proj";
    // Conversation text without usage makes the first import big enough for the bulk form.
    std::string filler;
    // 64 lines of a little over 1000 bytes each. They are user messages without usage, so they add
    // size to the import but no request to the totals.
    for (int i = 0; i < 64; ++i)
        filler += R"({"type":"user","sessionId":"filler","message":{"role":"user","content":")" +
                  std::string(1000, 'x') + "\"}}\n";
    test::write_text(project / "filler.jsonl", filler);
    // Lowers the row threshold so that this small home can take the bulk path at all.
    database::set_bulk_import_min_rows(5);
    // Sets the threshold to 0 again when the test ends, including when a failed assertion returns
    // early, so the value does not reach the next test.
    struct RestoreMinRows {
        ~RestoreMinRows() { database::set_bulk_import_min_rows(0); }
    } restore;
    // Counted as a reader of the indexes sees them: the build behind the sync's answer may
    // still be under way, and such a reader waits for it.
    const auto index_count = [&] {
        // lock_indexed is used here and not the plain lock, because the count is only meaningful
        // once the indexes are there again.
        auto lock = m_state->db->lock_indexed();
        auto stmt = lock->conn().prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                                         "tbl_name = 'proxy_request_logs'");
        return stmt && stmt->step().value_or(false) ? stmt->integer_or_zero(0) : -1;
    };
    // Taken before the first import as the number to return to. It is compared again after the
    // bulk sync and after the rebuild.
    const std::int64_t indexes = index_count();

    const Json first = call("sync_session_usage");
    EXPECT_EQ(first["imported"], 47) << first;
    EXPECT_EQ(first["errors"], Json::array()) << first;
    EXPECT_EQ(index_count(), indexes);
    {
        // Summed before the sync answered: no row is left for the next statistic to sum.
        auto lock = m_state->db->lock();
        // The query gives 1 when the roll-up has reached the newest row of the log table. Reading
        // the state directly, before any statistic is asked for, keeps such a call from doing the
        // work first.
        auto stmt = lock->conn().prepare("SELECT watermark = (SELECT MAX(rowid) FROM proxy_request_logs) FROM "
                                         "usage_rollup_state WHERE id = 1");
        ASSERT_TRUE(stmt) << stmt.error().message;
        ASSERT_TRUE(stmt->step().value_or(false));
        EXPECT_EQ(stmt->integer_or_zero(0), 1);
    }
    expect_summary(call("get_usage_summary"), all);
    for (const auto& [app, tally] : per_app) {
        SCOPED_TRACE(app);
        expect_summary(call("get_usage_summary", {{"appType", app}}), tally);
    }

    std::string more;
    for (int i = 0; i < 3; ++i) {
        // At 12:30, 12:33 and 12:36 on the last day, between the times of that day's two generated
        // sessions. The lines go to the end of a file the first sync has already read.
        const std::int64_t when = at(2, 30 + i * 3);
        more += claude_line("claude-2-0", "e2e-claude-b", when, 40 + i, 50 + i, 600 + i, 70 + i);
        expect("claude", "_session", "e2e-claude-b", when, 40 + i, 50 + i, 600 + i, 70 + i);
    }
    { std::ofstream(project / "claude-2-0.jsonl", std::ios::binary | std::ios::app) << more; }
    // Only the three new lines count: the four older responses in the same file must not be
    // imported again.
    const Json appended = call("sync_session_usage");
    EXPECT_EQ(appended["imported"], 3) << appended;
    expect_summary(call("get_usage_summary"), all);

    const Json rebuilt = call("rebuild_codex_usage");
    // The rebuild reads all the rollouts anew and arrives at the same 14 events, so the totals
    // stay as they were after the append. The fork's replay must be left out this time too.
    EXPECT_EQ(rebuilt["imported"], 14) << rebuilt;
    expect_summary(call("get_usage_summary"), all);
    const Json trend = call("get_usage_trends", {{"startDate", at(0, -720)}, {"endDate", at(3, -720) - 1}});
    ASSERT_EQ(trend.size(), 3u) << trend;
    for (int d = 0; d < 3; ++d) {
        const Tally& t = per_day.at(database::format_day(database::add_days(*database::local_date_of(at(0, 0)), d)));
        // The last day now includes the three appended responses, because expect() added them to
        // its tally.
        EXPECT_EQ(trend[static_cast<std::size_t>(d)]["requestCount"], t.requests) << d;
        EXPECT_EQ(trend[static_cast<std::size_t>(d)]["totalCost"], micro_text(t.micro)) << d;
    }
    EXPECT_EQ(index_count(), indexes);
}

TEST_F(UsageHomeTotals, CodexRebuildStartsWithASafetyCopyAndLeavesTheOtherClients) {
    generate();
    ASSERT_EQ(call("sync_session_usage")["imported"], 47);
    // Counts a client's requests through the summary command, so the check sees what the page
    // would see.
    const auto rows = [&](const char* app) {
        Json f = Json::object();
        f["appType"] = app;
        return call("get_usage_summary", f)["totalRequests"].get<std::int64_t>();
    };
    const std::int64_t claude = rows("claude"), codex = rows("codex");
    ASSERT_EQ(codex, 14);

    // The copy cannot be written: the rebuild fails before anything is deleted.
    const fs::path backups = m_home.data_dir() / "backups";
    fs::remove_all(backups);
    // A plain file now has the name of the backup folder, so no copy can be written below it.
    test::write_text(backups, "not a folder");
    auto [ok, failed] = test::call_command(m_table, m_app, "rebuild_codex_usage", Json::object());
    EXPECT_FALSE(ok) << failed;
    // The failed call left all the Codex rows in place, which shows that the copy comes before the
    // deletion.
    EXPECT_EQ(rows("codex"), codex);

    // With the obstacle gone the same command must succeed, create the folder and leave a copy in
    // it.
    fs::remove(backups);
    const Json rebuilt = call("rebuild_codex_usage");
    EXPECT_EQ(rebuilt["imported"], 14) << rebuilt;
    EXPECT_EQ(rebuilt["skipped"], 3) << rebuilt; // the fork's replay, as on the first import
    EXPECT_EQ(rows("codex"), codex);
    // The Claude count, which includes the proxy's row, is the same as before: the rebuild
    // replaces Codex rows only.
    EXPECT_EQ(rows("claude"), claude);
    EXPECT_FALSE(fs::is_empty(backups));
    expect_summary(call("get_usage_summary"), all);
}

TEST_F(UsageHomeTotals, TwoSyncCallsAtOnceImportEachRowOnce) {
    generate();
    std::pair<bool, Json> a, b;
    {
        // Each thread writes to its own result, and both are joined when the block ends, so a and
        // b may be read after it without a lock.
        std::jthread first([&] { a = test::call_command(m_table, m_app, "sync_session_usage", Json::object()); });
        std::jthread second([&] { b = test::call_command(m_table, m_app, "sync_session_usage", Json::object()); });
    }
    ASSERT_TRUE(a.first) << a.second;
    ASSERT_TRUE(b.first) << b.second;
    // One pass after the other: whichever ran second found nothing new.
    const int x = a.second["imported"].get<int>(), y = b.second["imported"].get<int>();
    // Which call comes first is left open, so the smaller and the larger count are checked and not
    // a and b by name. Two overlapping passes would show up as a split such as 20 and 27, or as 47
    // twice.
    EXPECT_EQ(std::min(x, y), 0);
    EXPECT_EQ(std::max(x, y), 47);
    expect_summary(call("get_usage_summary"), all);
}

// Token counts that are no unsigned 32-bit integer: Claude Code and Gemini CLI read them as 0,
// Codex clamps its 64-bit counts; a number JSON cannot hold leaves its line unread. Nothing
// fails and no row holds a negative or wrapped count.
TEST_F(UsageHomeTotals, TokenCountsOutOfRangeAreReadAsZeroOrClampedNeverWrapped) {
    // Builds one response line whose message id is the given name, so its row can be found later
    // as "session:" and that name. The usage is inserted as raw text, since some of these numbers
    // would not survive being built as JSON values.
    const auto claude = [](const char* id, const std::string& usage) {
        return std::string(R"({"type":"assistant","sessionId":"odd","uuid":"u-)") + id +
               R"(","timestamp":"2026-03-10T12:00:00Z","message":{"id":")" + id +
               R"(","model":"e2e-claude-a","stop_reason":"end_turn","usage":)" + usage + "}}\n";
    };
    // The first line has a negative, a fraction, a string and 2^32, one above the largest unsigned
    // 32-bit value, which the second line uses. The third has 2^64, a valid number but too large.
    // In the fourth, 1e400 exceeds even a double, so the whole line is lost, along with its good
    // input count of 12.
    test::write_text(m_home.path() / ".claude" / "projects" / "-home-me-proj" / "odd.jsonl",
                     claude("all-bad", R"({"input_tokens":-5,"output_tokens":1.5,"cache_read_input_tokens":"7",)"
                                       R"("cache_creation_input_tokens":4294967296})") +
                         claude("largest", R"({"input_tokens":4294967295,"output_tokens":3})") +
                         claude("too-big", R"({"input_tokens":12,"output_tokens":18446744073709551616})") +
                         claude("no-number", R"({"input_tokens":12,"output_tokens":1e400})"));
    // Input, output and cached are all unusable and read as 0, while the 5 thoughts are valid.
    // They are added to the output, which gives the row 0,5,0,0.
    test::write_text(m_home.path() / ".gemini" / "tmp" / "p" / "chats" / "session-odd.json",
                     R"({"sessionId":"odd","messages":[{"id":"g","type":"gemini","model":"e2e-gemini",)"
                     R"("timestamp":"2026-03-10T12:00:00Z","tokens":{"input":4294967296,"output":-1,"cached":2.5,)"
                     R"("thoughts":5}}]})");
    constexpr const char* kOdd = "019a0000-0000-7000-8000-0000000000f1";
    // The largest unsigned 64-bit value. Stored unchanged in a signed column it would turn into
    // -1; clamped, it becomes 4294967295, and the output of 7 is kept.
    const cx::Counts huge{18446744073709551615ULL, 0, 7};
    test::write_text(m_home.path() / ".codex" / "sessions" / "2026" / "03" / "10" /
                         (std::string("rollout-2026-03-10T12-00-00-") + kOdd + ".jsonl"),
                     cx::meta(0, kOdd) + cx::turn_context(1, "e2e-gpt") + cx::token_count(1000, huge, huge));

    // Odd numbers are not errors: the run finishes with an empty error list even though one line
    // could not be read.
    const Json run = call("sync_session_usage");
    EXPECT_EQ(run["errors"], Json::array()) << run;
    // Gives a row's four counts as one text, in the order input, output, cache read, cache
    // creation, or "no row" if the request was not stored.
    const auto counts = [&](const std::string& request_id) {
        auto lock = m_state->db->lock();
        auto stmt =
            lock->conn().prepare("SELECT input_tokens || ',' || output_tokens || ',' || cache_read_tokens || ',' "
                                 "|| cache_creation_tokens FROM proxy_request_logs WHERE request_id = ?1");
        EXPECT_TRUE(stmt && stmt->bind(1, request_id));
        auto step = stmt->step();
        return step && *step ? stmt->text_or_empty(0) : std::string("no row");
    };
    EXPECT_EQ(counts("session:all-bad"), "no row"); // every count read as 0
    EXPECT_EQ(counts("session:largest"), "4294967295,3,0,0");
    // One unusable count does not cost the row: the output becomes 0 and the valid input of 12 is
    // kept.
    EXPECT_EQ(counts("session:too-big"), "12,0,0,0");
    EXPECT_EQ(counts("session:no-number"), "no row");
    EXPECT_EQ(counts("gemini_session:odd:g"), "0,5,0,0");
    EXPECT_EQ(counts(std::string("codex_session:thread-v1:") + kOdd + ":1"), "4294967295,7,0,0");
    // Taken only after the last call of counts(), which takes the same lock itself for every
    // lookup.
    auto lock = m_state->db->lock();
    auto negative = lock->conn().prepare("SELECT COUNT(*) FROM proxy_request_logs WHERE input_tokens < 0 OR "
                                         "output_tokens < 0 OR cache_read_tokens < 0 OR cache_creation_tokens < 0");
    ASSERT_TRUE(negative);
    ASSERT_TRUE(negative->step());
    // Covers the whole table and not just the ids above, so a wrapped count under any other id
    // would be found too.
    EXPECT_EQ(negative->integer_or_zero(0), 0);
}

} // namespace
} // namespace quvix
