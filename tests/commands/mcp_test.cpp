// The MCP commands through the dispatcher on a throwaway home: a server saved, switched,
// re-synced and deleted reaches Claude Code's and Gemini's files in their own form; the
// connectivity checks pick the table's servers by id, push each outcome to the calling
// window's channel and can be cancelled.

#include "commands/mcp.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "assembly/command_registry.h"
#include "database/dao/mcp_servers.h"
#include "services/mcp_connectivity/probe.h"
#include "settings/store.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

using namespace std::chrono_literals;

// Runs the commands against a real database and real client files below a temporary home. A test
// seeds files or rows, goes through `call`, then reads back the files, the rows or the events
// caught by `m_sink`. `m_state` is both handed to the application and kept here, so a test can
// reach the same database the commands use without going through a command.
class McpCommands : public ::testing::Test {
  protected:
    // The order matters: environment first, then settings, then the database, and the state is
    // managed only once it holds an open database. A failed ASSERT here makes gtest skip the test
    // body, so no test runs with a null `db`.
    void SetUp() override {
        // The tests seed fixed places below the temporary home, such as `.codex/config.toml` and
        // `.hermes/config.yaml`. A value inherited from the developer's shell could send a client
        // elsewhere, so these are cleared before anything reads them.
        for (const char* name : {"GEMINI_CLI_HOME", "CLAUDE_CONFIG_DIR", "CODEX_HOME", "HERMES_HOME"})
            m_home.env().unset(name);
        // Settings are reached through a free function, not through the fixture, so they are read
        // again here instead of being carried over from the test that ran before.
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        m_state = std::make_shared<app::AppState>();
        m_state->db = *opened;
        m_app.manage(m_state);
    }

    // The first half of the pair tells whether the command succeeded. The second is its answer, or
    // on failure the error: `{true, null}` from a toggle, `{false, "invalid args ..."}` when an
    // argument is missing.
    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }
    // Writes the row straight through the DAO, so no command runs. The id doubles as the name, and
    // `apps` keeps its defaults. An ASSERT failing in here leaves only this helper; the calling
    // test goes on.
    void store(const std::string& id, Json spec) {
        McpServer server;
        server.id = id;
        server.name = id;
        server.server = std::move(spec);
        ASSERT_TRUE(database::dao::upsert_mcp_server_row(*m_state->db, server).has_value());
    }
    // Checks run in the background, so this polls: up to 500 rounds of 20 ms, about 10 seconds. It
    // returns as soon as `count` messages are there, possibly with more, and on timeout returns
    // what it has, so the caller must check the size itself.
    std::vector<Json> channel_messages(const std::string& channel, std::size_t count) {
        for (int i = 0; i < 500; ++i) {
            auto got = m_sink.payloads_of("channel:" + channel);
            if (got.size() >= count) return got;
            std::this_thread::sleep_for(20ms);
        }
        // One last look, for a message that came during the final sleep.
        return m_sink.payloads_of("channel:" + channel);
    }

    // Members are built in this order and destroyed in reverse: the home stands before the rest
    // and goes last, and the sink must exist before the application that is constructed with it.
    test::TempHome m_home;
    shell::RecordingEventSink m_sink;
    app::Application m_app{m_sink, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
    std::shared_ptr<app::AppState> m_state;
};

// Text that does not parse and a file without the section both come back as an empty object. An
// entry missing from the result therefore does not show that the file is intact; tests that care
// about that compare the raw text.
Json mcp_servers_in(const std::filesystem::path& path) {
    auto parsed = parse_json(test::read_text(path));
    if (!parsed || !parsed->contains("mcpServers")) return Json::object();
    return (*parsed)["mcpServers"];
}

TEST_F(McpCommands, ServerFollowsItsSwitchesIntoTheClientsFiles) {
    const auto claude = m_home.path() / ".claude.json";
    const auto gemini = m_home.path() / ".gemini" / "settings.json";
    // `numStartups` and the server `mine` belong to the user. They are looked up again later to
    // show that writing and removing `fetch` leaves the rest of the file alone.
    test::write_text(claude,
                     "{\n  \"numStartups\": 3,\n  \"mcpServers\": {\n    \"mine\": {\"command\": \"own\"}\n  }\n}");
    test::write_text(gemini, "{\n  \"theme\": \"Default\"\n}\n");
    // In these nested lists, pairs that start with a string become an object and other lists an
    // array: `env` is `{"K": "v"}`, while `args` is `["mcp-server-fetch"]`. Empty tags need
    // `Json::array()`, because `{}` would be null.
    Json server = {
        {"id", "fetch"},
        {"name", "fetch"},
        {"server", {{"type", "stdio"}, {"command", "uvx"}, {"args", {"mcp-server-fetch"}}, {"env", {{"K", "v"}}}}},
        {"apps", {{"claude", true}, {"gemini", true}}},
        {"tags", Json::array()}};
    ASSERT_TRUE(call("upsert_mcp_server", {{"server", server}}).first);
    EXPECT_EQ(mcp_servers_in(claude)["fetch"]["command"], "uvx");
    EXPECT_EQ(mcp_servers_in(claude)["mine"]["command"], "own"); // the user's own server stays
    EXPECT_EQ(mcp_servers_in(gemini)["fetch"]["env"]["K"], "v");

    // Saved without Gemini: it leaves Gemini's file only.
    server["apps"]["gemini"] = false;
    ASSERT_TRUE(call("upsert_mcp_server", {{"server", server}}).first);
    EXPECT_FALSE(mcp_servers_in(gemini).contains("fetch"));
    EXPECT_TRUE(mcp_servers_in(claude).contains("fetch"));
    // Switches Gemini back on by the flag alone, with no spec sent, so the entry that reappears in
    // the file has to come from the stored row.
    EXPECT_EQ(call("toggle_mcp_app", {{"serverId", "fetch"}, {"app", "gemini"}, {"enabled", true}}),
              std::make_pair(true, Json(nullptr)));
    EXPECT_TRUE(mcp_servers_in(gemini).contains("fetch"));

    auto listed = call("get_mcp_servers", Json::object());
    ASSERT_TRUE(listed.first);
    // The local `server` still says false for Gemini; the true seen here can only come from the
    // toggle.
    EXPECT_EQ(listed.second["fetch"]["apps"]["gemini"], true);
    auto config = call("get_mcp_config", {{"app", "gemini"}});
    // The whole map is compared, so an added, lost or altered field in the spec would fail, as
    // would a second server.
    EXPECT_EQ(config.second["servers"], (Json{{"fetch", server["server"]}}));

    // Success and the answer are separate: the command succeeds either way, and the boolean tells
    // whether there was a server to delete. The same call at the end of the test gets false.
    EXPECT_EQ(call("delete_mcp_server", {{"id", "fetch"}}), std::make_pair(true, Json(true)));
    EXPECT_FALSE(mcp_servers_in(claude).contains("fetch"));
    EXPECT_FALSE(mcp_servers_in(gemini).contains("fetch"));
    EXPECT_EQ(parse_json(test::read_text(claude))->value("numStartups", 0), 3);
    EXPECT_EQ(call("delete_mcp_server", {{"id", "fetch"}}), std::make_pair(true, Json(false)));
}

// The commands of one client's view: a stored server keeps all but its spec and gains the
// client's flag (the other side's four with syncOtherSide); a new one is named after its id when
// its spec names it in no text; a client without MCP flags still stores it.
TEST_F(McpCommands, ConfigSideCommandsKeepTheStoredServerAndNameNewOnes) {
    // The row below has Kimi switched on, so that client's directory must not come from the
    // outside environment either.
    m_home.env().unset("KIMI_CODE_HOME");
    McpServer stored;
    stored.id = "docs";
    stored.name = "Docs";
    stored.description = "mine";
    stored.tags = {"t"};
    stored.server = {{"command", "old"}};
    // Kimi is outside the four clients that `syncOtherSide` switches on, so this flag shows
    // whether existing switches survive the update.
    stored.apps.kimi = true;
    ASSERT_TRUE(database::dao::upsert_mcp_server_row(*m_state->db, stored).has_value());
    // Queries the table anew on every call, so each check sees the state left by the last command.
    // It hands back a copy, or nullopt when the id has no row.
    auto row = [&](const std::string& id) -> std::optional<McpServer> {
        auto all = database::dao::query_all_mcp_servers(*m_state->db);
        for (auto& [key, server] : all.value())
            if (key == id) return server;
        return std::nullopt;
    };

    auto [saved, answer] =
        call("upsert_mcp_server_in_config",
             {{"app", "gemini"}, {"id", "docs"}, {"spec", {{"command", "new"}}}, {"syncOtherSide", true}});
    ASSERT_TRUE(saved) << answer;
    // Starts from the stored row and changes only what the command may change. Kimi alone was on
    // before; afterwards it is Kimi plus Claude, Codex, Gemini and OpenCode. Comparing whole
    // structs also catches a lost description or tag.
    McpServer expected = stored;
    expected.server = {{"command", "new"}};
    expected.apps.gemini = expected.apps.claude = expected.apps.codex = expected.apps.opencode = true;
    EXPECT_EQ(row("docs"), expected);

    // The spec's `name` is the number 3, not text, so the id `fresh` becomes the name. `openclaw`
    // has no flag to set, which is why `apps` stays equal to a default `McpApps{}`.
    EXPECT_EQ(call("upsert_mcp_server_in_config",
                   {{"app", "openclaw"}, {"id", "fresh"}, {"spec", {{"command", "x"}, {"name", 3}}}}),
              std::make_pair(true, Json(true)));
    ASSERT_TRUE(row("fresh"));
    EXPECT_EQ(row("fresh")->name, "fresh");
    EXPECT_EQ(row("fresh")->apps, McpApps{});
    // This command answers true where `toggle_mcp_app` answers null, so the two expectations are
    // not interchangeable.
    EXPECT_EQ(call("set_mcp_enabled", {{"app", "gemini"}, {"id", "fresh"}, {"enabled", true}}),
              std::make_pair(true, Json(true)));

    // Two servers are stored by now, yet this client's view lists none of them, while the path of
    // its config file is still reported.
    auto [listed, config] = call("get_mcp_config", {{"app", "claude-desktop"}});
    ASSERT_TRUE(listed) << config;
    EXPECT_EQ(config["servers"], Json::object());
    EXPECT_TRUE(config["config_path"].get<std::string>().ends_with("config.json")) << config;
    EXPECT_EQ(call("get_mcp_config", Json::object()),
              std::make_pair(false, Json("invalid args `app` for command `get_mcp_config`: command get_mcp_config "
                                         "missing required key app")));

    // The client name is required but plays no part: the server goes from everywhere.
    EXPECT_EQ(call("delete_mcp_server_in_config", {{"app", "no-such-client"}, {"id", "docs"}}),
              std::make_pair(true, Json(true)));
    EXPECT_FALSE(row("docs"));
}

TEST_F(McpCommands, ResyncReportsEachClientAndGroupsFailures) {
    // The object is never closed, so every attempt to change Gemini's file fails for the same
    // reason, whichever server is being written.
    test::write_text(m_home.path() / ".gemini" / "settings.json", "{ broken");
    // Rows go in through the DAO so that the resync is the first thing to meet the broken file.
    for (const char* id : {"a", "b"}) {
        McpServer server;
        server.id = id;
        server.name = id;
        server.server = {{"command", "x"}};
        server.apps.gemini = true;
        ASSERT_TRUE(database::dao::upsert_mcp_server_row(*m_state->db, server).has_value());
    }
    // Gemini is named twice but reported once, at the place of its first mention: three names in,
    // two results out, Gemini before Claude. One client's failure does not fail the call.
    auto [ok, results] = call("resync_mcp_to_apps", {{"apps", {"gemini", "claude", "gemini"}}});
    ASSERT_TRUE(ok) << results;
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["app"], "gemini");
    EXPECT_EQ(results[0]["ok"], false);
    // Both servers fail with the same text: one group.
    const std::string error = results[0]["error"];
    // The ids sharing a reason are joined ahead of it, `a, b: `, so the reason is not repeated per
    // server.
    EXPECT_TRUE(error.starts_with("部分 MCP 服务器同步到 gemini 失败: a, b: ")) << error;
    // An exact comparison: a client that succeeds carries no `error` key.
    EXPECT_EQ(results[1], (Json{{"app", "claude"}, {"ok", true}}));

    // Unlike a file that cannot be written, a client that takes no managed servers fails the whole
    // call, with a plain string in place of the result list.
    EXPECT_EQ(call("resync_mcp_to_apps", {{"apps", {"openclaw"}}}),
              std::make_pair(false, Json("openclaw 不支持由 Tandro 管理 MCP")));
    // Null selects every client the command covers. Gemini's file is still broken, and the call
    // succeeds all the same because failures are reported per client.
    auto all = call("resync_mcp_to_apps", {{"apps", nullptr}});
    ASSERT_TRUE(all.first);
    // The count is fixed here, so changing the set of clients that a full resync covers means
    // changing this number too.
    EXPECT_EQ(all.second.size(), 13u);
}

// A minimal server in shell: it waits for one line of input, answers with an empty JSON-RPC result
// for id 0, then becomes `cat` and stays alive while its input is open. The id is written in, so
// it matches only a request numbered 0.
const Json kAnswering = {{"command", "/bin/sh"},
                         {"args", {"-c", "read line; echo '{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":{}}'; exec cat"}}};

// Covers a server that answers, one whose program does not exist, and one that is stored but not
// asked for.
TEST_F(McpCommands, ChecksTheChosenServersIntoTheChannel) {
    store("up", kAnswering);
    store("down", {{"command", "/nonexistent/server"}});
    store("skipped", kAnswering);
    // Four ids lead to two checks: the second `up` is dropped as a duplicate, and the id without a
    // row is passed over without an error or a message.
    auto [ok, batch] = call("start_mcp_connectivity_checks",
                            {{"serverIds", {"down", "up", "up", "no-such-server"}}, {"onResult", "ch-1"}});
    ASSERT_TRUE(ok) << batch;
    // The answer is the batch id, the value that `cancel_mcp_connectivity_checks` takes as
    // `batchId`.
    ASSERT_TRUE(batch.is_string());
    EXPECT_EQ(batch.get<std::string>().size(), 36u);
    // The result is ignored on purpose: this only waits for the expected messages, and the count
    // is judged after the batch has ended.
    channel_messages("ch-1", 2);
    // The batch sends what it has, then ends: nothing can come after.
    ASSERT_TRUE(services::mcp_connectivity::detail::wait_until_batches_end(std::chrono::steady_clock::now() + 30s));
    // Read again now that nothing more can arrive, so a third message, from the repeated `up` or
    // from `skipped`, would be caught by the exact size.
    auto messages = m_sink.payloads_of("channel:ch-1");
    ASSERT_EQ(messages.size(), 2u);
    // Keyed by server id because the checks may finish in either order.
    std::map<std::string, std::string> statuses;
    for (const auto& m : messages) statuses[m["serverId"]] = m["status"];
    EXPECT_EQ(statuses, (std::map<std::string, std::string>{{"up", "connected"}, {"down", "failed"}}));
    for (const auto& record : m_sink.records()) EXPECT_EQ(record.window_label, "main");
}

TEST_F(McpCommands, ArgumentsAndCancel) {
    // The list of servers is empty, so the refusal comes from the form of the channel id and not
    // from any check.
    auto [ok, error] = call("start_mcp_connectivity_checks", {{"serverIds", Json::array()}, {"onResult", "bad id!"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "invalid args `onResult` for command `start_mcp_connectivity_checks`: invalid channel id");
    auto [missing_ok, missing] = call("cancel_mcp_connectivity_checks", Json::object());
    EXPECT_FALSE(missing_ok);
    EXPECT_EQ(missing, "invalid args `batchId` for command `cancel_mcp_connectivity_checks`: command "
                       "cancel_mcp_connectivity_checks missing required key batchId");

    // Every argument is read before the client name is parsed: an unknown client together
    // with a missing argument is answered with the missing argument.
    struct Case {
        const char* command;
        Json args;
        const char* missing;
    };
    // Each row pairs the unknown client `nope` with one missing key, named in the last column. An
    // error about the client would mean that the name was parsed too early.
    const Case cases[] = {
        {"upsert_mcp_server_in_config", {{"app", "nope"}, {"spec", Json::object()}}, "id"},
        {"set_mcp_enabled", {{"app", "nope"}, {"id", "x"}}, "enabled"},
        {"toggle_mcp_app", {{"serverId", "x"}, {"app", "nope"}}, "enabled"},
    };
    for (const auto& c : cases) {
        auto [case_ok, text] = call(c.command, c.args);
        EXPECT_FALSE(case_ok) << c.command;
        // The positional `{0}` is used twice, since the expected text repeats the command's name.
        EXPECT_EQ(text, fmt::format("invalid args `{1}` for command `{0}`: command {0} missing required key {1}",
                                    c.command, c.missing));
    }
    // With every argument present the client name is parsed at last. Only its appearance in the
    // error is checked, not the wording.
    auto [bad_ok, bad] = call("set_mcp_enabled", {{"app", "nope"}, {"id", "x"}, {"enabled", true}});
    EXPECT_FALSE(bad_ok);
    EXPECT_NE(bad.get<std::string>().find("nope"), std::string::npos) << bad;

    // `cat` merely copies its input back and never forms a result of its own. The test relies on
    // this check still being open when the cancel arrives.
    store("silent", {{"command", "/bin/cat"}});
    auto [started, batch] = call("start_mcp_connectivity_checks", {{"serverIds", {"silent"}}, {"onResult", "ch-2"}});
    ASSERT_TRUE(started);
    auto [cancelled, answer] = call("cancel_mcp_connectivity_checks", {{"batchId", batch}});
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(answer, Json(nullptr));
    // An empty channel proves something only once the batch is over; looked at sooner, a late
    // message could be missed.
    ASSERT_TRUE(services::mcp_connectivity::detail::wait_until_batches_end(std::chrono::steady_clock::now() + 30s));
    EXPECT_TRUE(m_sink.payloads_of("channel:ch-2").empty());
    // Cancelling an id that names no batch succeeds, so a caller need not know whether its batch
    // is still running.
    EXPECT_TRUE(call("cancel_mcp_connectivity_checks", {{"batchId", "unknown"}}).first);
}

// A server saved while one client's file cannot be read: the row and the other clients' files
// hold it, so the answer is no failure; it names the clients written and the one that was not.
TEST_F(McpCommands, ASaveThatOneClientCannotTakeNamesWhatWasWritten) {
    const auto claude = m_home.path() / ".claude.json";
    const auto gemini = m_home.path() / ".gemini" / "settings.json";
    const auto codex = m_home.path() / ".codex" / "config.toml";
    // `broken` is the file to spoil, `text` what goes into it, and `client` the name expected
    // under `notWritten`.
    struct Case {
        const char* label;
        std::filesystem::path broken;
        const char* text;
        const char* client;
    };
    // Three different ways to be unreadable: a syntax error, a number beyond the range of a double
    // (about 1.8e308), and the bytes FF FE, which never occur in UTF-8.
    const Case cases[] = {
        {"trailing comma in Gemini's file", gemini, "{\"mcpServers\": {},}", "gemini"},
        {"a number out of range in Claude's file", claude, "{\"numStartups\": 1e400}", "claude"},
        {"Claude's file not UTF-8", claude, "{\"name\": \"\xff\xfe\"}", "claude"},
    };
    // The database lives on across the rounds, so each one saves under a new id, `s1` to `s3`; a
    // row left by an earlier round cannot satisfy the checks.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::write_text(claude, R"({"mcpServers": {}})");
        test::write_text(gemini, "{}");
        test::write_text(codex, "model = \"o3\"\n");
        // Must come after the three good files are written, since it replaces one of them.
        test::write_text(c.broken, c.text);
        const std::string id = "s" + std::to_string(++n);
        auto [ok, answer] =
            call("upsert_mcp_server", {{"server",
                                        {{"id", id},
                                         {"name", id},
                                         {"server", {{"type", "stdio"}, {"command", "run"}}},
                                         {"apps", {{"claude", true}, {"codex", true}, {"gemini", true}}}}}});
        ASSERT_TRUE(ok) << answer.dump();
        ASSERT_TRUE(answer.is_object()) << answer.dump();
        EXPECT_EQ(answer["saved"], true);
        Json expected_written = Json::array();
        // Arrays compare in order, so the clients are listed as the answer lists them: `["claude",
        // "codex"]` when Gemini's file is broken, `["codex", "gemini"]` when Claude's is.
        for (const char* app : {"claude", "codex", "gemini"})
            if (std::string(app) != c.client) expected_written.push_back(app);
        EXPECT_EQ(answer["written"], expected_written) << answer.dump();
        ASSERT_EQ(answer["notWritten"].size(), 1u) << answer.dump();
        EXPECT_EQ(answer["notWritten"][0]["app"], c.client);
        // A file that cannot be read is left byte for byte as it was, not replaced by a fresh one
        // holding only the new server.
        EXPECT_EQ(test::read_text(c.broken), c.text);
        // Codex keeps TOML, which `mcp_servers_in` cannot parse, so the id is searched for in the
        // text.
        EXPECT_NE(test::read_text(codex).find(id), std::string::npos);
        for (const auto& file : {claude, gemini}) {
            if (file == c.broken) continue;
            EXPECT_TRUE(mcp_servers_in(file).contains(id)) << file;
        }
        auto [listed_ok, listed] = call("get_mcp_servers", Json::object());
        EXPECT_TRUE(listed_ok && listed.contains(id)) << listed.dump();
    }
    // Every client took it: the answer as before.
    test::write_text(claude, R"({"mcpServers": {}})");
    test::write_text(gemini, "{}");
    // With both files readable again the answer is null and not an object with `saved`, so a
    // caller can tell a full save from a partial one by the type alone.
    auto [ok, answer] = call("upsert_mcp_server", {{"server",
                                                    {{"id", "fine"},
                                                     {"name", "fine"},
                                                     {"server", {{"type", "stdio"}, {"command", "run"}}},
                                                     {"apps", {{"claude", true}, {"gemini", true}}}}}});
    EXPECT_TRUE(ok);
    EXPECT_EQ(answer, Json(nullptr));
}

// A delete that one client's file stops goes on with every other client, says which clients
// kept the entry and why, and keeps the server listed for them alone, so that the same delete
// after the file is repaired finishes the job.
TEST_F(McpCommands, ADeleteStoppedByOneClientsFileIsFinishedByTheNextOne) {
    const auto claude = m_home.path() / ".claude.json";
    const auto gemini = m_home.path() / ".gemini" / "settings.json";
    const auto opencode = m_home.path() / ".config" / "opencode" / "opencode.json";
    const auto hermes = m_home.path() / ".hermes" / "config.yaml";
    const auto kimi = m_home.path() / ".kimi-code" / "mcp.json";
    test::write_text(claude, R"({"mcpServers": {}})");
    test::write_text(gemini, "{}");
    test::write_text(opencode, "{\n  \"theme\": \"dark\"\n}\n");
    test::write_text(hermes, "model: m1\n");
    // Kimi gets a directory but no `mcp.json`; the save creates the file, as the search for the
    // entry further down confirms.
    std::filesystem::create_directories(kimi.parent_path());
    Json server = {
        {"id", "fetch"},
        {"name", "fetch"},
        {"server", {{"type", "stdio"}, {"command", "uvx"}}},
        {"apps", {{"claude", true}, {"gemini", true}, {"opencode", true}, {"hermes", true}, {"kimi", true}}}};
    auto [saved, saved_answer] = call("upsert_mcp_server", {{"server", server}});
    ASSERT_TRUE(saved) << saved_answer.dump();
    ASSERT_EQ(saved_answer, Json(nullptr)) << saved_answer.dump();
    // Kept for two uses: with a brace added it becomes the damaged file, and unchanged it later
    // serves as the repaired one.
    const std::string opencode_with_entry = test::read_text(opencode);
    ASSERT_NE(opencode_with_entry.find("fetch"), std::string::npos);
    for (const auto& file : {hermes, kimi}) ASSERT_NE(test::read_text(file).find("fetch"), std::string::npos) << file;

    // One closing brace too many makes the document invalid while the entry is still in its text,
    // so there is something left for the second delete to remove.
    const std::string broken = opencode_with_entry + "}";
    test::write_text(opencode, broken);
    auto [deleted, answer] = call("delete_mcp_server", {{"id", "fetch"}});
    // A partial delete is a failure, whereas a partial save is a success with details: here the
    // server is still present somewhere and the user has to act.
    EXPECT_FALSE(deleted);
    ASSERT_TRUE(answer.is_string()) << answer.dump();
    const std::string text = answer.get<std::string>();
    // The page reads the clients out of this text: "<client>: <why>" after the fixed words.
    EXPECT_TRUE(
        text.starts_with("MCP 服务器 'fetch' 已从其他应用移除，但以下应用的文件未能改动（修好后再删除一次即可）: "
                         "opencode: "))
        << text;
    EXPECT_NE(text.find("opencode.json"), std::string::npos) << text;
    // The other clients' names may not occur anywhere in the text, not even inside the reason, or
    // a reader of it could take them for clients that kept the entry.
    for (const char* other : {"claude", "gemini", "hermes", "kimi"})
        EXPECT_EQ(text.find(other), std::string::npos) << text;
    EXPECT_EQ(test::read_text(opencode), broken);
    EXPECT_FALSE(mcp_servers_in(claude).contains("fetch"));
    EXPECT_FALSE(mcp_servers_in(gemini).contains("fetch"));
    EXPECT_EQ(test::read_text(hermes).find("fetch"), std::string::npos) << test::read_text(hermes);
    EXPECT_EQ(test::read_text(kimi).find("fetch"), std::string::npos) << test::read_text(kimi);
    auto [listed_ok, listed] = call("get_mcp_servers", Json::object());
    // The row must outlive the failed delete. With only OpenCode's flag left on, it records where
    // the entry remains and lets the same id be deleted again.
    ASSERT_TRUE(listed_ok && listed.contains("fetch")) << listed.dump();
    for (const char* app : {"claude", "gemini", "hermes", "kimi"})
        EXPECT_EQ(listed["fetch"]["apps"][app], false) << app;
    EXPECT_EQ(listed["fetch"]["apps"]["opencode"], true);

    // The repaired file still contains `fetch`, so the second delete has to edit the file and not
    // just drop the row.
    test::write_text(opencode, opencode_with_entry);
    EXPECT_EQ(call("delete_mcp_server", {{"id", "fetch"}}), std::make_pair(true, Json(true)));
    EXPECT_EQ(test::read_text(opencode).find("fetch"), std::string::npos) << test::read_text(opencode);
    auto [after_ok, after] = call("get_mcp_servers", Json::object());
    EXPECT_TRUE(after_ok && !after.contains("fetch")) << after.dump();
    EXPECT_EQ(call("delete_mcp_server", {{"id", "fetch"}}), std::make_pair(true, Json(false)));
}

// A server saved into OpenCode or Hermes and deleted again gives the file back byte for byte:
// a section of MCP servers the program made goes with its last entry, while one the user had,
// empty or holding servers of their own, stays as it was.
TEST_F(McpCommands, ASavedAndDeletedServerGivesTheFileBackAsItWas) {
    const auto opencode = m_home.path() / ".config" / "opencode" / "opencode.json";
    const auto hermes = m_home.path() / ".hermes" / "config.yaml";
    struct Case {
        const char* client;
        std::filesystem::path file;
        const char* text;
    };
    // Each client is tried without a section, in two layouts, then with an empty section, then
    // with one holding the user's own server. The layouts differ in the final newline, and one
    // Hermes case opens with a comment, so rewriting the file in a standard form would show.
    const Case cases[] = {
        {"opencode", opencode, "{\n  \"theme\": \"dark\"\n}\n"},
        {"opencode", opencode, "{\"theme\": \"dark\"}"},
        {"opencode", opencode, "{\n  \"theme\": \"dark\",\n  \"mcp\": {}\n}\n"},
        {"opencode", opencode,
         "{\n  \"mcp\": {\n    \"mine\": {\"type\": \"local\", \"command\": [\"own\"]}\n  }\n}\n"},
        {"hermes", hermes, "model: m1\n"},
        {"hermes", hermes, "# mine\nmodel: m1"},
        {"hermes", hermes, "model: m1\nmcp_servers: {}\n"},
        {"hermes", hermes, "mcp_servers:\n  mine:\n    command: own\nmodel: m1\n"},
    };
    // Every round deletes both of its servers, which is why the ids `fetch` and `other` can be
    // used again in the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.client) + ": " + c.text);
        test::write_text(c.file, c.text);
        Json server = {{"id", "fetch"},
                       {"name", "fetch"},
                       {"server", {{"type", "stdio"}, {"command", "uvx"}}},
                       {"apps", {{c.client, true}}}};
        auto [saved, answer] = call("upsert_mcp_server", {{"server", server}});
        ASSERT_TRUE(saved && answer == Json(nullptr)) << answer.dump();
        ASSERT_NE(test::read_text(c.file).find("uvx"), std::string::npos) << test::read_text(c.file);
        // A second server comes and goes meanwhile: the section stays while the program's
        // first entry is still there.
        server["id"] = server["name"] = "other";
        ASSERT_TRUE(call("upsert_mcp_server", {{"server", server}}).first);
        EXPECT_EQ(call("delete_mcp_server", {{"id", "other"}}), std::make_pair(true, Json(true)));
        // Both servers have the command `uvx`, but `other` is gone by now, so finding it shows
        // that the entry of `fetch` survived its neighbour's removal.
        ASSERT_NE(test::read_text(c.file).find("uvx"), std::string::npos) << test::read_text(c.file);
        EXPECT_EQ(call("delete_mcp_server", {{"id", "fetch"}}), std::make_pair(true, Json(true)));
        // Compares raw text, not parsed values: `# mine\nmodel: m1` must come back with its
        // comment and still without a final newline.
        EXPECT_EQ(test::read_text(c.file), c.text);
    }
}

} // namespace
} // namespace quvix
