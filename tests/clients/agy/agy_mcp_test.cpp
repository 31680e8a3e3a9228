// Antigravity's mcp_config.json: the entry layout, the three write modes, the refusals and the
// shared import procedure.

#include "clients/agy/agy_mcp.h"

#include <gtest/gtest.h>

#include "database/dao/mcp_servers.h"
#include "support/temp_home.h"

namespace quvix::clients::agy {
namespace {

namespace dao = database::dao;

Result<std::string> agy_plan(const char* current, const char* id, McpWriteMode mode, const char* spec = nullptr) {
    std::optional<std::string> bytes;
    if (current) bytes = current;
    std::optional<Json> given;
    if (spec) given = parse_json(spec).value();
    return plan_agy_mcp_text(bytes, id, mode, given);
}

TEST(AgyMcpWrite, EntriesInAntigravitysForm) {
    struct Case {
        const char* name;
        const char* current;
        McpWriteMode mode;
        const char* spec;
        const char* servers; // the written mcpServers, compact
    };
    const Case cases[] = {
        {"new stdio: removing type moves args first", nullptr, McpWriteMode::Enable,
         R"({"type":"stdio","command":"npx","args":["-y","pkg"]})",
         R"({"s":{"args":["-y","pkg"],"command":"npx","disabled":false}})"},
        {"new http: no type, no serverUrl", nullptr, McpWriteMode::Enable,
         R"({"type":"http","url":"https://x/mcp","headers":{"A":"b"}})",
         R"({"s":{"headers":{"A":"b"},"url":"https://x/mcp","disabled":false}})"},
        {"over an entry: cwd and own keys kept, aliases dropped, each removal moving the last key",
         R"({"mcpServers":{"s":{"serverUrl":"https://old","cwd":"/w","note":"mine","enabled":true,"disabled":true}}})",
         McpWriteMode::Enable, R"({"command":"uvx"})",
         R"({"s":{"command":"uvx","cwd":"/w","note":"mine","disabled":false}})"},
        {"disable keeps the entry", R"({"mcpServers":{"s":{"command":"a"},"t":{"command":"b"}}})",
         McpWriteMode::Disable, nullptr, R"({"s":{"command":"a","disabled":true},"t":{"command":"b"}})"},
        {"disable of an absent id adds nothing", R"({"mcpServers":{}})", McpWriteMode::Disable, nullptr, R"({})"},
        {"remove of the middle of three", R"({"mcpServers":{"a":{},"s":{},"c":{}}})", McpWriteMode::Remove, nullptr,
         R"({"a":{},"c":{}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = agy_plan(c.current, "s", c.mode, c.spec);
        ASSERT_TRUE(text) << text.error().display();
        EXPECT_EQ(parse_json(*text).value()["mcpServers"].dump(), c.servers);
    }
    // Other members of the root stay, and a missing file gets only mcpServers.
    EXPECT_EQ(*agy_plan(R"({"theme":"x"})", "s", McpWriteMode::Remove),
              "{\n  \"theme\": \"x\",\n  \"mcpServers\": {}\n}");
    EXPECT_EQ(*agy_plan("  ", "s", McpWriteMode::Remove), "{\n  \"mcpServers\": {}\n}");
}

TEST(AgyMcpWrite, RefusalsComeBeforeAnyWrite) {
    struct Case {
        const char* current;
        McpWriteMode mode;
        const char* spec;
        const char* error;
    };
    for (const Case c : {
             Case{nullptr, McpWriteMode::Enable, R"({"type":"sse","url":"https://x/sse"})",
                  "配置错误: Antigravity supports stdio and streamable HTTP, not SSE"},
             // Validation comes first.
             Case{nullptr, McpWriteMode::Enable, R"({"type":"sse"})",
                  "MCP 校验失败: sse 类型的 MCP 服务器缺少 url 字段"},
             Case{R"({"mcpServers":{"s":"text"}})", McpWriteMode::Disable, nullptr,
                  "配置错误: Invalid Antigravity MCP entry"},
             Case{R"({"mcpServers":{"s":[1]}})", McpWriteMode::Enable, R"({"command":"x"})",
                  "配置错误: Invalid Antigravity MCP entry"},
             Case{"[]", McpWriteMode::Remove, nullptr, "配置错误: Invalid Antigravity mcpServers object"},
             Case{"{oops", McpWriteMode::Remove, nullptr, "配置错误: Invalid Antigravity MCP JSON"},
         }) {
        auto text = agy_plan(c.current, "s", c.mode, c.spec);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().display(), c.error);
    }
}

TEST(AgyMcpWrite, SyncWritesTheFileAndLeavesItOnRefusal) {
    test::TempHome home;
    const auto path = get_agy_mcp_config_path();
    ASSERT_TRUE(sync_agy_mcp_server("s", parse_json(R"({"command":"npx"})").value()));
    const std::string written = test::read_text(path);
    EXPECT_EQ(written, "{\n  \"mcpServers\": {\n    \"s\": {\n      \"command\": \"npx\",\n"
                       "      \"disabled\": false\n    }\n  }\n}");
    EXPECT_FALSE(sync_agy_mcp_server("s", parse_json(R"({"type":"sse","url":"u"})").value()));
    EXPECT_EQ(test::read_text(path), written);
}

TEST(AgyMcpImport, TakesOddEntriesAndReportsWhatItSkipped) {
    test::TempHome home;
    auto db = database::open_main_database(home.data_dir()).value();
    McpServer existing;
    existing.id = "both";
    existing.name = "Both";
    existing.server = parse_json(R"({"type":"http","url":"https://a"})").value();
    existing.apps.agy = true;
    existing.apps.claude = true;
    ASSERT_TRUE(dao::upsert_mcp_server_row(*db, existing));
    McpServer other = existing;
    other.id = "clash";
    ASSERT_TRUE(dao::upsert_mcp_server_row(*db, other));

    test::write_text(get_agy_mcp_config_path(), R"({"mcpServers":{
      "both": {"url": "https://a", "serverUrl": "https://ignored", "disabled": true},
      "stream": {"type": "streamable-http", "serverUrl": "https://s", "headers": {"X": "${TOKEN}"}},
      "local": {"command": "uvx", "args": ["tool"], "env": {"KEY": "${env:KEY}"}, "disabled": "yes"},
      "broken": {"args": ["x"]},
      "clash": {"url": "https://other"},
      "text": "not an object"
    }})");
    auto imported = import_agy_mcp_servers(*db);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().display(),
              "无效输入: Imported 2 Antigravity MCP servers; skipped 'broken': invalid transport configuration; "
              "'clash': conflicts with an existing server; 'text': invalid transport configuration. Native "
              "configurations were preserved.");

    auto all = dao::query_all_mcp_servers(*db).value();
    std::map<std::string, McpServer> by_id(all.begin(), all.end());
    EXPECT_FALSE(by_id.at("both").apps.agy); // disabled there: the flag is cleared
    EXPECT_TRUE(by_id.at("both").apps.claude);
    // `url` takes the place of Antigravity's `serverUrl`: set first, then the old name goes.
    EXPECT_EQ(by_id.at("stream").server.dump(), R"({"type":"http","url":"https://s","headers":{"X":"${TOKEN}"}})");
    EXPECT_TRUE(by_id.at("stream").apps.agy);
    EXPECT_EQ(by_id.at("local").server["type"], "stdio");
    EXPECT_TRUE(by_id.at("local").apps.agy); // "yes" is not the boolean true
    EXPECT_FALSE(by_id.at("local").server.contains("disabled"));
    EXPECT_EQ(by_id.at("clash").server, other.server);
}

} // namespace
} // namespace quvix::clients::agy
