// The usage page's statistics commands through the dispatcher: argument reading (what is
// refused before any database work), results as the page receives them, and the failure of
// a query reaching the page as its text.

#include "commands/usage.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "assembly/command_registry.h"
#include "commands/arg_bounds.h"
#include "database/database.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/request_log_rows.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

// Runs page commands by name through the real command table against a fresh temporary database
// holding two log rows, r1 and r2. The tests check both the JSON sent back on success and the
// exact wording of refusals. GoogleTest builds a new fixture for each test, so a test may spoil
// its database without touching the others.
class UsageCommands : public ::testing::Test {
  protected:
    // A fatal assertion here keeps the test body from running, so the tests can rely on an open
    // database and both rows being present.
    void SetUp() override {
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        m_state = std::make_shared<app::AppState>();
        m_state->db = *opened;
        m_app.manage(m_state);
        // The guard is local to SetUp, so the lock is given back before a test makes its first
        // call and the command needs the database itself.
        auto lock = m_state->db->lock();
        ASSERT_TRUE(lock);
        ASSERT_TRUE(
            test::insert_log_row(lock->conn(), {.id = "r1", .input = 10, .output = 5, .cost = "0.25", .at = 1000}));
        // This row carries the stored provider id `_codex_session`, which results show as "Codex
        // (Session)". Its cost, source and session differ from r1, so a total tells which row was
        // counted.
        ASSERT_TRUE(test::insert_log_row(lock->conn(), {.id = "r2",
                                                        .provider = "_codex_session",
                                                        .app = "codex",
                                                        .input = 20,
                                                        .cost = "0.5",
                                                        .at = 2000,
                                                        .source = "codex_session",
                                                        .session = "s"}));
    }
    // The flag says whether the command succeeded. The JSON beside it is the result on true and
    // the error text, as a JSON string, on false.
    std::pair<bool, Json> call(const std::string& name, Json args = Json::object()) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }

    // Declaration order matters: the event sink must exist before the application that is built on
    // it, and the temporary home, declared first, is destroyed last, after the state that holds
    // the database.
    test::TempHome m_home;
    shell::RecordingEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
    // The same object is managed by the application, so a change made to it here is seen by the
    // commands.
    std::shared_ptr<app::AppState> m_state;
};

TEST_F(UsageCommands, EveryStatisticsCommandAnswers) {
    // One well-formed call for each command, with required arguments filled in and optional ones
    // mostly left out.
    const std::pair<const char*, Json> calls[] = {
        {"get_usage_summary", Json::object()},
        {"get_usage_summary_by_app", Json{{"appType", "ignored"}}},
        {"get_usage_trends", Json::object()},
        {"get_provider_stats", Json::object()},
        {"get_model_stats", Json::object()},
        {"get_request_logs", Json{{"filters", Json::object()}, {"page", 0}, {"pageSize", 10}}},
        {"get_request_detail", Json{{"requestId", "r1"}}},
        {"get_usage_first_date", Json::object()},
        {"check_provider_limits", Json{{"providerId", "p1"}, {"appType", "claude"}}},
        {"get_session_usage_summary", Json{{"appType", "codex"}, {"sessionId", "s"}}},
        {"get_usage_data_sources", Json::object()},
    };
    // EXPECT lets the loop go on after a failure, and the trace names the command that failed.
    for (const auto& [name, args] : calls) {
        SCOPED_TRACE(name);
        auto [ok, out] = call(name, args);
        EXPECT_TRUE(ok) << out;
    }
    // A null startDate counts as no start bound. The provider filter matches the shown name, so
    // only r2 remains and its stored cost "0.5" comes back with six decimals as "0.500000".
    auto [ok, summary] = call("get_usage_summary", Json{{"startDate", nullptr}, {"providerName", "Codex (Session)"}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(summary["totalRequests"], 1);
    EXPECT_EQ(summary["totalCost"], "0.500000");
    auto [ok_apps, apps] = call("get_usage_summary_by_app", Json{{"appType", "claude"}});
    ASSERT_TRUE(ok_apps);
    EXPECT_EQ(apps.size(), 2u); // the app type is no argument here
    auto [ok_session, session] = call("get_session_usage_summary", Json{{"appType", "codex"}, {"sessionId", "s"}});
    ASSERT_TRUE(ok_session);
    // Comparing the dumped text also fixes the key order and number forms the page receives. From
    // r2 alone: 20 input plus 0 output tokens gives 20, and one success out of one request gives
    // 100.0.
    EXPECT_EQ(session.dump(),
              R"({"totalRequests":1,"totalCost":"0.500000","totalInputTokens":20,"totalOutputTokens":0,)"
              R"("totalCacheCreationTokens":0,"totalCacheReadTokens":0,"successRate":100.0,"realTotalTokens":20,)"
              R"("cacheHitRate":0.0})");
    // An unknown request id is a successful call with a null result, not an error.
    auto [ok_missing, missing] = call("get_request_detail", Json{{"requestId", "nope"}});
    ASSERT_TRUE(ok_missing);
    EXPECT_TRUE(missing.is_null());
    // A provider the database does not know has no limits and exceeds none.
    auto [ok_limits, limits] = call("check_provider_limits", Json{{"providerId", "nobody"}, {"appType", "claude"}});
    ASSERT_TRUE(ok_limits);
    // `at` throws on a missing key, so these checks require the limit keys to be present and null.
    EXPECT_TRUE(limits.at("dailyLimit").is_null());
    EXPECT_TRUE(limits.at("monthlyLimit").is_null());
    EXPECT_EQ(limits["dailyExceeded"], false);
    EXPECT_EQ(limits["monthlyExceeded"], false);
    // No row has this model, so there is no earliest date and the answer is null.
    auto [ok_first, first] = call("get_usage_first_date", Json{{"model", "nothing"}});
    ASSERT_TRUE(ok_first);
    EXPECT_TRUE(first.is_null());
    // Both filters must hold at once, which leaves r2. Pages count from 0, and the requested size
    // is echoed in the result.
    auto [ok_page, page] =
        call("get_request_logs",
             Json{{"filters", Json{{"appType", "codex"}, {"statusCode", 200}}}, {"page", 0}, {"pageSize", 5}});
    ASSERT_TRUE(ok_page);
    EXPECT_EQ(page["total"], 1);
    EXPECT_EQ(page["pageSize"], 5);
    EXPECT_EQ(page["data"][0]["providerName"], "Codex (Session)");
    EXPECT_EQ(page["data"][0]["dataSource"], "codex_session");
    // The row has no requestModel, and its key is left out altogether.
    EXPECT_FALSE(page["data"][0].contains("requestModel"));
    EXPECT_TRUE(page["data"][0]["errorMessage"].is_null());
}

TEST_F(UsageCommands, BadArgumentsAreRefusedNamingTheKey) {
    struct Case {
        const char* command;
        Json args;
        const char* key;
    };
    // Dates must be integers, so even 1.0 is refused. 4294967296 is one more than a u32 can hold,
    // and 70000 is above the u16 limit of 65535. A fault inside the filters object is reported
    // under `filters`, not under the inner key. Null is refused for a required text such as
    // appType.
    const Case cases[] = {
        {"get_usage_summary", Json{{"startDate", 1700000000.5}}, "startDate"},
        {"get_usage_trends", Json{{"startDate", 1.0}}, "startDate"},
        {"get_model_stats", Json{{"endDate", "1700000000"}}, "endDate"},
        {"get_provider_stats", Json{{"appType", 3}}, "appType"},
        {"get_request_logs", Json{{"filters", Json::object()}, {"pageSize", 10}}, "page"},
        {"get_request_logs", Json{{"filters", Json::object()}, {"page", 0}, {"pageSize", -1}}, "pageSize"},
        {"get_request_logs", Json{{"filters", Json::object()}, {"page", 4294967296LL}, {"pageSize", 1}}, "page"},
        {"get_request_logs", Json{{"filters", Json{{"statusCode", 70000}}}, {"page", 0}, {"pageSize", 1}}, "filters"},
        {"get_request_logs", Json{{"page", 0}, {"pageSize", 1}}, "filters"},
        {"get_request_detail", Json::object(), "requestId"},
        {"check_provider_limits", Json{{"providerId", "p1"}, {"appType", nullptr}}, "appType"},
        {"get_session_usage_summary", Json{{"appType", "codex"}}, "sessionId"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        auto [ok, out] = call(c.command, c.args);
        // This must stop the test, since reading a successful result as a string below could
        // throw.
        ASSERT_FALSE(ok);
        const std::string text = out.get<std::string>();
        // The backticks belong to the search: without them, `page` would also be found inside
        // `pageSize`.
        EXPECT_NE(text.find(std::string("`") + c.key + "`"), std::string::npos) << text;
        EXPECT_NE(text.find(c.command), std::string::npos) << text;
    }
    // A value of the wrong kind and a missing key share the same opening but differ after the
    // colon, so both texts are compared whole.
    EXPECT_EQ(call("get_request_logs", Json{{"filters", Json::object()}, {"page", -1}, {"pageSize", 1}}).second,
              "invalid args `page` for command `get_request_logs`: invalid value: integer `-1`, expected u32");
    EXPECT_EQ(call("get_request_logs", Json{{"filters", Json::object()}, {"pageSize", 1}}).second,
              "invalid args `page` for command `get_request_logs`: command get_request_logs missing required key page");
    // The first failing argument ends the call: a bad filter is named before a bad page.
    EXPECT_EQ(call("get_request_logs", Json{{"filters", Json{{"statusCode", "x"}}}, {"page", -1}}).second,
              "invalid args `filters` for command `get_request_logs`: invalid type: string \"x\", expected u16");
    // Sizes name their type as "usize".
    EXPECT_EQ(call("search_skills_sh", Json{{"query", "q"}, {"limit", -1}, {"offset", 0}}).second,
              "invalid args `limit` for command `search_skills_sh`: invalid value: integer `-1`, expected usize");
    EXPECT_EQ(
        call("search_skills_sh", Json{{"query", "q"}, {"limit", 1}, {"offset", 1.5}}).second,
        "invalid args `offset` for command `search_skills_sh`: invalid type: floating point `1.5`, expected usize");
    // An empty text filter is a filter on the empty text, not no filter.
    auto [ok, summary] = call("get_usage_summary", Json{{"model", ""}});
    ASSERT_TRUE(ok);
    // Had the empty text been dropped as a filter, both rows would have been counted.
    EXPECT_EQ(summary["totalRequests"], 0);
}

TEST_F(UsageCommands, QueryFailureReachesThePageAsItsText) {
    // Poisoning makes the command's own attempt to lock the database fail, which gives a query
    // failure without damaging any data.
    m_state->db->mark_poisoned();
    auto [ok, out] = call("get_usage_summary");
    ASSERT_FALSE(ok);
    EXPECT_NE(out.get<std::string>().find("Mutex lock failed"), std::string::npos);
}

// Arguments that become a search, a filter or a path are bounded: an overlong one is the
// command's argument error, answered before anything is searched, opened or removed.
TEST_F(UsageCommands, OverlongSearchFilterAndPathTextsAreArgumentErrors) {
    // Each text is one byte over its bound, the shortest length that must be refused. The letters
    // are ASCII, so characters and bytes are equal in number.
    const std::string query(commands::kMaxQueryTextBytes + 1, 'q');
    const std::string filter(commands::kMaxFilterTextBytes + 1, 'm');
    // The leading slash supplies the extra byte: 1 plus kMaxPathTextBytes.
    const std::string path = "/" + std::string(commands::kMaxPathTextBytes, 'p');
    struct Case {
        const char* command;
        const char* key;
        Json args;
        std::size_t bound;
    };
    // The other arguments in each entry are present and well-formed, leaving the overlong text as
    // the one named in the error. Optional filters are bounded as well as required texts.
    const std::vector<Case> cases{
        {"search_session_content", "query", {{"query", query}}, commands::kMaxQueryTextBytes},
        {"search_skills_sh", "query", {{"query", query}, {"limit", 10}, {"offset", 0}}, commands::kMaxQueryTextBytes},
        {"get_usage_summary", "model", {{"model", filter}}, commands::kMaxFilterTextBytes},
        {"get_model_stats", "providerName", {{"providerName", filter}}, commands::kMaxFilterTextBytes},
        {"get_usage_first_date", "appType", {{"appType", filter}}, commands::kMaxFilterTextBytes},
        {"get_session_messages",
         "sourcePath",
         {{"providerId", "claude"}, {"sourcePath", path}},
         commands::kMaxPathTextBytes},
        {"delete_session",
         "sourcePath",
         {{"providerId", "claude"}, {"sessionId", "s"}, {"sourcePath", path}},
         commands::kMaxPathTextBytes},
        {"launch_session_terminal", "command", {{"command", path}}, commands::kMaxPathTextBytes},
        {"reveal_session_path", "path", {{"path", path}}, commands::kMaxPathTextBytes},
    };
    for (const auto& c : cases) {
        auto [ok, error] = call(c.command, c.args);
        EXPECT_FALSE(ok) << c.command;
        // Whole-text equality also shows that the error gives the key, command and bound but does
        // not send the overlong text back.
        EXPECT_EQ(error, fmt::format("invalid args `{}` for command `{}`: text longer than {} bytes", c.key, c.command,
                                     c.bound));
    }
}

} // namespace
} // namespace quvix
