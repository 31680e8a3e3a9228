// DeepSeek Harness's MCP plugin items taken into the managed list.

#include "clients/dsh/dsh_mcp_import.h"

#include <gtest/gtest.h>

#include <map>

#include "database/dao/mcp_servers.h"
#include "support/temp_home.h"

namespace quvix::clients::dsh {
namespace {

namespace dao = database::dao;

// Top-level items and items under insert sit side by side, so both placements are read. The ids
// mirror the server names apart from my-fs, whose server is fs, which shows that rows are keyed by
// serverName and not by the item id.
constexpr const char* kDshImportPatch =
    "# my profile\n"
    "- id: ui-theme\n"
    "  config: {theme: dark}\n"
    "- id: my-fs\n"
    "  name: \"@deepseek-ai/dsh-mcp-client\"\n"
    "  disabled: true\n"
    "  config:\n"
    "    serverName: fs\n"
    "    transport: stdio\n"
    "    command: npx\n"
    "    args: [-y, server-fs]\n"
    "    env: {ROOT: '${HOME}'}\n"
    "- insert:\n"
    "    - id: web\n"
    "      name: \"@deepseek-ai/dsh-mcp-client\"\n"
    "      disabled: \"true\"\n"
    "      config: {serverName: web, transport: streamable-http, url: 'https://w/mcp',"
    " headers: {Authorization: 'Bearer ${T}'}}\n"
    "    - id: old\n"
    "      name: \"@deepseek-ai/dsh-mcp-client\"\n"
    "      config: {serverName: old, transport: sse, url: 'https://o/sse'}\n"
    "    - id: none\n"
    "      name: \"@deepseek-ai/dsh-mcp-client\"\n"
    "      config: {serverName: none, command: x}\n"
    "    - id: kept\n"
    "      name: \"@deepseek-ai/dsh-mcp-client\"\n"
    "      config: {serverName: kept, transport: stdio, command: k, timeout: 9}\n"
    "    - id: typeless\n"
    "      name: \"@deepseek-ai/dsh-mcp-client\"\n"
    "      config: {serverName: typeless, transport: stdio, command: t}\n";

TEST(DshMcpImport, ItemsBecomeServersOnceWithTheirSwitch) {
    test::TempHome home;
    // The patch goes under .dsh in the temporary home, so a DSH_HOME from the environment must not
    // point the import elsewhere.
    home.env().unset("DSH_HOME");
    test::write_text(home.path() / ".dsh" / "profiles" / "web" / "varivi.patch.yml", kDshImportPatch);
    auto db = database::open_main_database(home.data_dir()).value();
    McpServer kept;
    kept.id = "kept";
    kept.name = "Kept";
    // The stored timeout is 1 and the patch item says 9. The pair still counts as the same server,
    // so this row gains the switch while its definition stays as stored.
    kept.server = parse_json(R"({"command":"k","type":"stdio","timeout":1})").value();
    kept.apps.claude = true;
    ASSERT_TRUE(dao::upsert_mcp_server_row(*db, kept));
    McpServer typeless = kept;
    typeless.id = "typeless";
    typeless.server = parse_json(R"({"command":"t"})").value();
    ASSERT_TRUE(dao::upsert_mcp_server_row(*db, typeless));

    auto imported = import_mcp_from_dsh(*db);
    ASSERT_TRUE(imported) << imported.error().display();
    // The two are the new rows fs and web. Switching on the existing kept row does not add to the
    // count.
    EXPECT_EQ(*imported, 2u);
    auto all = dao::query_all_mcp_servers(*db).value();
    std::map<std::string, McpServer> by_id(all.begin(), all.end());
    EXPECT_EQ(by_id.size(), 4u); // no "old" (SSE), no "none" (no transport)
    // Comparing the dump pins key order as well as values. It fits swap removal: from serverName,
    // transport, command, args, env, dropping transport moves env into its slot, dropping
    // serverName moves args to the front, and type is appended.
    EXPECT_EQ(by_id.at("fs").server.dump(),
              R"({"args":["-y","server-fs"],"env":{"ROOT":"${HOME}"},"command":"npx","type":"stdio"})");
    EXPECT_FALSE(by_id.at("fs").apps.dsh);
    EXPECT_EQ(by_id.at("web").server["type"], "http");
    EXPECT_TRUE(by_id.at("web").apps.dsh); // the string "true" is not the boolean
    EXPECT_TRUE(by_id.at("kept").apps.dsh);
    EXPECT_EQ(by_id.at("kept").server, kept.server); // the item's extra key is not taken over
    EXPECT_FALSE(by_id.at("typeless").apps.dsh);     // stored without a type: a different server

    // With the rows now stored, a second run finds nothing new to add.
    EXPECT_EQ(import_mcp_from_dsh(*db).value(), 0u);
}

} // namespace
} // namespace quvix::clients::dsh
