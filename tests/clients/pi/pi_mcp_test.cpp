// Pi's mcp.json: its name rule, twin names, the SSE refusal, switched-off entries, the
// clean-up after a delete and the import.

#include "clients/pi/pi_mcp.h"

#include <gtest/gtest.h>

#include "database/dao/mcp_servers.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::pi {
namespace {

namespace dao = database::dao;
namespace fs = std::filesystem;

// Tests Pi's mcp.json handling at two levels. The PiMcpWrite tests hand a file's text to
// plan_pi_mcp_text through pi_plan and compare the text it plans, while the PiMcpFiles tests work
// on real files under a temporary home, with a database for the import. In pi_plan a null current
// stands for a file that does not exist and a null spec for no spec given. A plan can be an error,
// a success without text or a success with the new text, so the outer Result is checked before the
// inner optional.
Result<std::optional<std::string>> pi_plan(const char* current, const char* name, McpWriteMode mode,
                                           const char* spec = nullptr) {
    std::optional<std::string> bytes;
    if (current) bytes = current;
    std::optional<Json> given;
    if (spec) given = parse_json(spec).value();
    return plan_pi_mcp_text(bytes, name, mode, given);
}

TEST(PiMcpWrite, EntriesAndTheirOrder) {
    struct Case {
        const char* name;
        const char* current;
        McpWriteMode mode;
        const char* spec;
        const char* servers; // none: nothing written
    };
    // Key order is part of what is expected. In the second case command, timeout, enabled becomes
    // enabled, timeout, command: the last key fills the gap left by command, and the new command
    // is then appended.
    const Case cases[] = {
        {"new entry: spec keys, Pi-only keys, not the rest", nullptr, McpWriteMode::Enable,
         R"({"command":"npx","description":"d","extra":1})",
         R"({"s":{"description":"d","command":"npx","enabled":true}})"},
        {"over an entry: removing command moves enabled first",
         R"({"mcpServers":{"s":{"command":"old","timeout":5,"enabled":false}}})", McpWriteMode::Enable,
         R"({"command":"new"})", R"({"s":{"enabled":true,"timeout":5,"command":"new"}})"},
        {"disable keeps every key", R"({"mcpServers":{"s":{"url":"u","oauth":{}}}})", McpWriteMode::Disable, nullptr,
         R"({"s":{"url":"u","oauth":{},"enabled":false}})"},
        {"disable of an absent entry writes nothing", R"({"mcpServers":{}})", McpWriteMode::Disable, nullptr, nullptr},
        {"disable of a non-object writes nothing", R"({"mcpServers":{"s":1}})", McpWriteMode::Disable, nullptr,
         nullptr},
        {"remove of an absent entry writes nothing", nullptr, McpWriteMode::Remove, nullptr, nullptr},
        {"a twin that differs in case is no twin", R"({"mcpServers":{"My_x":{}}})", McpWriteMode::Enable,
         R"({"type":"http","url":"u"})", R"({"My_x":{},"my-x":{"type":"http","url":"u","enabled":true}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server name hangs on the label's text: if the label in the table is reworded without
        // this copy, that case plans for "s" instead of "my-x". The std::string makes this a
        // comparison of text, not of pointers.
        auto text = pi_plan(c.current, c.name == std::string("a twin that differs in case is no twin") ? "my-x" : "s",
                            c.mode, c.spec);
        ASSERT_TRUE(text) << text.error().display();
        if (!c.servers) {
            EXPECT_FALSE(*text);
            continue;
        }
        ASSERT_TRUE(*text);
        // Comparing the dumped text checks the order of the keys too, while parsing first leaves
        // the file's indentation out of it.
        EXPECT_EQ(parse_json(**text).value()["mcpServers"].dump(), c.servers);
        EXPECT_FALSE((*text)->ends_with("\n"));
    }
    // A file made from nothing: the root holds only the servers, two spaces per level.
    auto fresh = pi_plan(nullptr, "s", McpWriteMode::Enable, R"({"command":"npx"})");
    ASSERT_TRUE(fresh && *fresh);
    EXPECT_EQ(**fresh, "{\n  \"mcpServers\": {\n    \"s\": {\n      \"command\": \"npx\",\n      \"enabled\": true\n"
                       "    }\n  }\n}");
}

TEST(PiMcpWrite, NamesAndTransportsPiRefuses) {
    struct Case {
        const char* current;
        const char* name;
        const char* spec;
        const char* error;
    };
    // Each case plans an Enable and must end in an error, not in a success without text. An entry
    // that is not an object shows the difference between the modes: Enable fails on it, while
    // Disable in the test above leaves it alone and succeeds.
    for (const Case c : {
             Case{nullptr, "a.b", R"({"command":"x"})",
                  "MCP 校验失败: Pi 的 MCP 服务器名只能包含字母、数字、_ 和 -：a.b"},
             Case{nullptr, "", R"({"command":"x"})", "MCP 校验失败: Pi 的 MCP 服务器名只能包含字母、数字、_ 和 -："},
             Case{nullptr, "s", R"({"type":"sse","url":"u"})",
                  "MCP 校验失败: Pi 不支持 SSE 连接方式的 MCP 服务器，请改用 HTTP（streamable HTTP）"},
             Case{R"({"mcpServers":{"my_x":{}}})", "my-x", R"({"type":"http","url":"u"})",
                  "MCP 校验失败: Pi 把只差 - 和 _ 的服务器名视为同一个：my-x 与已有的 my_x 冲突"},
             Case{R"({"mcpServers":{"s":[]}})", "s", R"({"command":"x"})", "配置错误: Invalid Pi MCP entry"},
             Case{"// no comments\n{}", "s", R"({"command":"x"})", "配置错误: Invalid Pi MCP JSON"},
         }) {
        auto text = pi_plan(c.current, c.name, McpWriteMode::Enable, c.spec);
        ASSERT_FALSE(text) << c.name;
        EXPECT_EQ(text.error().display(), c.error);
    }
}

class PiMcpFiles : public ::testing::Test {
  protected:
    // The variable is unset so that Pi's folder is the default one below the temporary home, which
    // file() spells out. The settings are reloaded before a test calls any Pi function.
    void SetUp() override {
        home.env().unset("PI_CODING_AGENT_DIR");
        ASSERT_TRUE(settings::reload_settings_from_disk());
        db = database::open_main_database(home.data_dir()).value();
    }
    fs::path file() const { return home.path() / ".pi" / "agent" / "mcp.json"; }
    // Declared before db, so it is destroyed after it: the fixture gives up its database handle
    // while the home still exists.
    test::TempHome home;
    database::SharedDatabase db;
};

TEST_F(PiMcpFiles, WithoutPiNothingIsWrittenButSseIsStillRefused) {
    EXPECT_TRUE(sync_pi_mcp_server("s", parse_json(R"({"command":"x"})").value()));
    EXPECT_FALSE(fs::exists(home.path() / ".pi"));
    // The same call as above, still without Pi's folder, now fails: the transport is judged even
    // when there would be nothing to write.
    auto refused = sync_pi_mcp_server("s", parse_json(R"({"type":"sse","url":"u"})").value());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(remove_disabled_pi_mcp_entry("s", Json::object()));
}

TEST_F(PiMcpFiles, CleanUpTakesOnlyItsOwnSwitchedOffEntry) {
    // Each entry differs in one respect. "mine" has another spelling of the http type, "text" has
    // the string "false" where a boolean is needed, "edited" has a url other than the one passed
    // in, and "plain" leaves its type out.
    test::write_text(file(), R"({"mcpServers":{
      "mine": {"type": "streamable-http", "url": "https://m", "enabled": false},
      "text": {"command": "x", "enabled": "false"},
      "edited": {"url": "https://changed", "enabled": false},
      "plain": {"command": "p", "enabled": false}
    }})");
    const Json spec = parse_json(R"({"type":"http","url":"https://m"})").value();
    // Success does not mean that something was removed: the calls for "text" and "edited" succeed
    // as well and keep their entries. The outcome therefore has to be read back from the file.
    ASSERT_TRUE(remove_disabled_pi_mcp_entry("mine", spec));
    ASSERT_TRUE(remove_disabled_pi_mcp_entry("text", parse_json(R"({"command":"x"})").value()));
    ASSERT_TRUE(remove_disabled_pi_mcp_entry("edited", parse_json(R"({"url":"https://m"})").value()));
    // An entry with only a command reads as stdio.
    ASSERT_TRUE(remove_disabled_pi_mcp_entry("plain", parse_json(R"({"type":"stdio","command":"p"})").value()));
    auto servers = read_pi_mcp_json(file()).value()["mcpServers"];
    EXPECT_FALSE(servers.contains("mine"));
    EXPECT_TRUE(servers.contains("text"));
    EXPECT_TRUE(servers.contains("edited"));
    EXPECT_FALSE(servers.contains("plain"));
}

TEST_F(PiMcpFiles, ImportSkipsTwinsAndWhatPiCannotTake) {
    McpServer known;
    known.id = "known";
    known.name = "known";
    known.server = parse_json(R"({"type":"stdio","command":"k"})").value();
    known.apps.pi = true;
    ASSERT_TRUE(dao::upsert_mcp_server_row(*db, known));
    McpServer enabled_twin = known;
    // Only the id changes, and the name stays "known". The clash with the file's "web-a" therefore
    // comes from the id, in which - and _ count as the same character.
    enabled_twin.id = "web_a";
    ASSERT_TRUE(dao::upsert_mcp_server_row(*db, enabled_twin));
    test::write_text(file(), R"({"mcpServers":{
      "known": {"command": "k", "enabled": false, "timeout": 5},
      "a-b": {"command": "x"}, "a_b": {"command": "y"},
      "live": {"type": "sse", "url": "https://s"},
      "web-a": {"url": "https://w"},
      "new": {"url": "https://n", "headers": {"X": "${X}"}, "auth": {"type": "oauth"}}
    }})");
    auto imported = import_mcp_from_pi(*db);
    // The import returns an error although it has stored rows: the message reports a partial
    // result, and the checks below find the changes in the database. Of "a-b" and "a_b" neither
    // wins; both are skipped and each names the other.
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().display(),
              "无效输入: Imported 1 Pi MCP servers; skipped 'a-b': same Pi server name as 'a_b'; 'a_b': same Pi server "
              "name as 'a-b'; 'live': not accepted by Pi; 'web-a': same Pi server name as an enabled server. Native "
              "configurations were preserved.");
    auto all = dao::query_all_mcp_servers(*db).value();
    std::map<std::string, McpServer> by_id(all.begin(), all.end());
    // The row was stored with Pi switched on, and "enabled": false in the file switches it off.
    EXPECT_FALSE(by_id.at("known").apps.pi);
    // The missing type is worked out from the url and appended as "http". The ${X} placeholder is
    // stored as written, not expanded.
    EXPECT_EQ(by_id.at("new").server.dump(),
              R"({"url":"https://n","headers":{"X":"${X}"},"auth":{"type":"oauth"},"type":"http"})");
    // The file's entry has no enabled key, which counts as switched on.
    EXPECT_TRUE(by_id.at("new").apps.pi);
}

} // namespace
} // namespace quvix::clients::pi
