// Kimi Code's mcp.json: `transport` only for SSE, `enabled` true, a server taken away deleted.

#include "clients/kimi/kimi_mcp.h"

#include <gtest/gtest.h>

#include "database/dao/mcp_servers.h"
#include "support/temp_home.h"

namespace quvix::clients::kimi {
namespace {

namespace dao = database::dao;

TEST(KimiMcpWrite, EntriesInKimiCodesForm) {
    struct Case {
        const char* name;
        const char* current;
        const char* spec; // none: take the server away
        const char* servers;
    };
    const Case cases[] = {
        {"stdio", nullptr, R"({"type":"stdio","command":"npx","args":["a"]})",
         R"({"s":{"args":["a"],"command":"npx","enabled":true}})"},
        {"http", nullptr, R"({"type":"http","url":"https://x"})", R"({"s":{"url":"https://x","enabled":true}})"},
        {"sse", nullptr, R"({"type":"sse","url":"https://x","headers":{"A":"b"}})",
         R"({"s":{"headers":{"A":"b"},"url":"https://x","transport":"sse","enabled":true}})"},
        {"an old streamable-http transport goes",
         R"({"mcpServers":{"s":{"transport":"streamable-http","url":"o","x":1}}})",
         R"({"type":"http","url":"https://x"})", R"({"s":{"x":1,"url":"https://x","enabled":true}})"},
        {"removal moves the last entry", R"({"mcpServers":{"s":{},"t":{},"u":{}}})", nullptr, R"({"u":{},"t":{}})"},
        {"removing an absent id keeps the rest", R"({"mcpServers":{"t":{"url":"u"}},"other":1})", nullptr,
         R"({"t":{"url":"u"}})"},
        {"removing from a missing file leaves an empty section", nullptr, nullptr, "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> current;
        if (c.current) current = c.current;
        std::optional<Json> spec;
        if (c.spec) spec = parse_json(c.spec).value();
        auto text = plan_kimi_mcp_text(current, "s", spec);
        ASSERT_TRUE(text) << text.error().display();
        EXPECT_EQ(parse_json(*text).value()["mcpServers"].dump(), c.servers);
    }
    for (const char* bad : {" \n", "{", "[1]", R"({"mcpServers":{"s":1}})"}) {
        auto text = plan_kimi_mcp_text(std::string(bad), "s", parse_json(R"({"command":"x"})").value());
        ASSERT_FALSE(text) << bad;
        EXPECT_TRUE(text.error().display().starts_with("配置错误: Invalid Kimi Code")) << text.error().display();
    }
}

TEST(KimiMcpImport, TransportWinsAndDisabledEntriesClearTheFlag) {
    test::TempHome home;
    home.env().unset("KIMI_CODE_HOME");
    auto db = database::open_main_database(home.data_dir()).value();
    McpServer stored;
    stored.id = "known";
    stored.name = "known";
    stored.server = parse_json(R"({"type":"http","url":"https://k"})").value();
    stored.apps.kimi = true;
    ASSERT_TRUE(dao::upsert_mcp_server_row(*db, stored));
    test::write_text(get_kimi_mcp_config_path(), R"({"mcpServers":{
      "known": {"url": "https://k", "transport": "streamable-http", "enabled": false},
      "both": {"type": "stdio", "transport": "sse", "url": "https://s"},
      "off": {"command": "x", "enabled": false},
      "streamed": {"url": "https://h", "transport": "streamable-http"}
    }})");
    EXPECT_EQ(import_kimi_mcp_servers(*db).value(), 3u);
    auto all = dao::query_all_mcp_servers(*db).value();
    std::map<std::string, McpServer> by_id(all.begin(), all.end());
    EXPECT_FALSE(by_id.at("known").apps.kimi);
    EXPECT_EQ(by_id.at("both").server["type"], "sse");
    EXPECT_FALSE(by_id.at("both").server.contains("transport"));
    EXPECT_FALSE(by_id.at("off").apps.kimi);
    EXPECT_FALSE(by_id.at("off").server.contains("enabled"));
    EXPECT_EQ(by_id.at("streamed").server["type"], "http");
    EXPECT_TRUE(by_id.at("streamed").apps.kimi);
}

} // namespace
} // namespace quvix::clients::kimi
