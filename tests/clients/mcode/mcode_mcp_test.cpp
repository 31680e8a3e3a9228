// mcode's mcp.json: the stored definition written with its own keys, `enabled` true.

#include "clients/mcode/mcode_mcp.h"

#include <gtest/gtest.h>

#include "database/dao/mcp_servers.h"
#include "support/temp_home.h"

namespace quvix::clients::mcode {
namespace {

namespace dao = database::dao;

// Checks the traffic between stored MCP servers and mcode's mcp.json in both directions. The
// planning test passes in the current text and a spec and compares the mcpServers object that
// comes back. The import test reads a file in a temporary home into a database and checks which
// rows are left when the import ends in an error.
TEST(McodeMcpWrite, TheSpecGoesInAsStored) {
    struct Case {
        // Null stands for a file that does not exist, which is not the same as a blank one: blank
        // text is an error.
        const char* current;
        const char* spec;
        const char* servers;
    };
    for (const Case c : {
             Case{nullptr, R"({"type":"stdio","command":"npx","args":["a"]})",
                  R"({"s":{"type":"stdio","command":"npx","args":["a"],"enabled":true}})"},
             Case{nullptr, R"({"command":"npx"})", R"({"s":{"command":"npx","enabled":true}})"},
             Case{nullptr, R"({"type":"sse","url":"https://x"})",
                  R"({"s":{"type":"sse","url":"https://x","enabled":true}})"},
             // Spec keys the new spec lacks are gone; the entry's own keys stay.
             Case{R"({"mcpServers":{"s":{"command":"a","env":{"K":"v"},"cwd":"/w","note":1}}})",
                  R"({"type":"http","url":"https://x","timeout":5})",
                  R"({"s":{"note":1,"cwd":"/w","type":"http","url":"https://x","timeout":5,"enabled":true}})"},
             Case{R"({"mcpServers":{"s":{}}})", nullptr, R"({})"},
             // Taking out a server of a file that does not exist yet writes an empty list.
             Case{nullptr, nullptr, R"({})"},
         }) {
        std::optional<std::string> current;
        if (c.current) current = c.current;
        std::optional<Json> spec;
        if (c.spec) spec = parse_json(c.spec).value();
        auto text = plan_mcode_mcp_text(current, "s", spec);
        ASSERT_TRUE(text) << text.error().display();
        // The dumped text is compared, so key order counts: the keys kept from the old entry come
        // out as note, cwd although the file has cwd first.
        EXPECT_EQ(parse_json(*text).value()["mcpServers"].dump(), c.servers);
    }
    EXPECT_EQ(plan_mcode_mcp_text(std::string("  "), "s", std::nullopt).error().display(),
              "配置错误: Invalid MCode MCP JSON");
}

TEST(McodeMcpImport, AConflictNamesMiniMaxCode) {
    test::TempHome home;
    // Values inherited from the machine running the test must not decide where mcode's data
    // directory is.
    home.env().unset("MINIMAX_DATA_DIR");
    home.env().unset("MAVIS_DATA_DIR");
    auto db = database::open_main_database(home.data_dir()).value();
    McpServer stored;
    stored.id = "a";
    stored.name = "a";
    stored.server = parse_json(R"({"command":"other"})").value();
    ASSERT_TRUE(dao::upsert_mcp_server_row(*db, stored));
    // The spec equals the file's entry for d, so nothing conflicts; the flag is on here and off in
    // the file.
    McpServer kept_off;
    kept_off.id = "d";
    kept_off.name = "d";
    kept_off.server = parse_json(R"({"command":"d"})").value();
    kept_off.apps.mcode = true;
    ASSERT_TRUE(dao::upsert_mcp_server_row(*db, kept_off));
    test::write_text(get_mcode_mcp_config_path(),
                     R"({"mcpServers":{"a":{"command":"x"},"b":{"type":"streamable-http","url":"u","enabled":false},)"
                     R"("c":{"url":"v"},"d":{"command":"d","enabled":false}}})");
    auto imported = import_mcode_mcp_servers(*db);
    ASSERT_FALSE(imported);
    // The 2 are b and c. The error reports the skipped a but undoes nothing, so the rows below are
    // there.
    EXPECT_EQ(imported.error().display(), "无效输入: Imported 2 MiniMax Code MCP servers; skipped 'a': conflicts with "
                                          "an existing server. Native configurations were preserved.");
    auto all = dao::query_all_mcp_servers(*db).value();
    std::map<std::string, McpServer> by_id(all.begin(), all.end());
    // streamable-http is stored as http, and enabled leaves the spec to become the mcode flag.
    EXPECT_EQ(by_id.at("b").server.dump(), R"({"type":"http","url":"u"})");
    EXPECT_FALSE(by_id.at("b").apps.mcode);
    // A url without a type is stored as http, and a missing enabled counts as on.
    EXPECT_EQ(by_id.at("c").server["type"], "http");
    EXPECT_EQ(by_id.at("c").server["url"], "v");
    EXPECT_TRUE(by_id.at("c").apps.mcode);
    // A stored server that mcode keeps switched off loses its mcode flag.
    EXPECT_FALSE(by_id.at("d").apps.mcode);
}

} // namespace
} // namespace quvix::clients::mcode
