// Taking over the clients' own MCP servers: a server one client shares with a stored row is
// merged into that row, and one whose definition differs stays the client's own, through the
// import and through later switching of that client.

#include "services/mcp/mcp_import.h"
#include "services/mcp/mcp_service.h"

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "clients/codex/mcp.h"
#include "clients/kimi/kimi_mcp.h"
#include "database/dao/mcp_servers.h"
#include "platform/known_folders.h"
#include "settings/store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::mcp {
namespace {

namespace fs = std::filesystem;
namespace dao = database::dao;

constexpr const char* kImportCodexToml = R"(model = "gpt-5-codex"

[mcp_servers."docs-search"]
url = "https://docs.example.com/mcp"
bearer_token_env_var = "DOCS_TOKEN"

[mcp_servers.fs]
command = "npx"
args = ["-y", "@modelcontextprotocol/server-filesystem", "/srv"]

[mcp_servers.fresh]
command = "fresh-server"
)";

constexpr const char* kImportClaudeJson = R"({
  "mcpServers": {
    "docs-search": {
      "type": "http",
      "url": "https://docs.example.com/mcp",
      "headers": {"X-Team": "platform"}
    }
  }
})";

class McpImport : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
        test::write_text(codex_toml(), kImportCodexToml);
    }
    fs::path codex_toml() const { return home.path() / ".codex" / "config.toml"; }
    std::optional<McpServer> stored(const std::string& id) {
        auto all = dao::query_all_mcp_servers(*db);
        EXPECT_TRUE(all);
        for (auto& [key, server] : *all)
            if (key == id) return server;
        return std::nullopt;
    }

    test::TempHome home;
    database::SharedDatabase db;
};

TEST_F(McpImport, AClientsCopyOfAStoredServerOnlyAddsItsFlag) {
    McpServer fs_server;
    fs_server.id = fs_server.name = "fs";
    fs_server.description = "the team's file server";
    fs_server.server =
        Json::parse(R"({"command":"npx","args":["-y","@modelcontextprotocol/server-filesystem","/srv"]})");
    fs_server.apps.claude = fs_server.apps.gemini = true;
    ASSERT_TRUE(dao::upsert_mcp_server_row(*db, fs_server));

    auto created = import_mcp_from_direct_client(*db, AppType::Codex);
    ASSERT_TRUE(created) << created.error().display();
    EXPECT_EQ(*created, 2u); // docs-search and fresh; fs was already stored
    auto merged = stored("fs");
    ASSERT_TRUE(merged);
    EXPECT_TRUE(merged->apps.codex && merged->apps.claude && merged->apps.gemini);
    EXPECT_EQ(merged->description, "the team's file server");
    EXPECT_EQ(merged->server, fs_server.server);
    EXPECT_EQ(*import_mcp_from_direct_client(*db, AppType::Codex), 0u); // a second run creates nothing
}

// One client whose file cannot be read does not stop the others: what they brought stays, and
// the failure names the client after the count of what was created.
TEST_F(McpImport, AFailingClientIsReportedAfterTheOthersImported) {
    test::write_text(clients::kimi::get_kimi_mcp_config_path(), "{ not json");
    auto imported = import_mcp_from_all_apps(*db);
    ASSERT_FALSE(imported);
    const std::string text = imported.error().display();
    EXPECT_TRUE(text.starts_with("已导入 3 个，部分应用导入失败: kimi: ")) << text;
    EXPECT_EQ(text.find("; "), std::string::npos) << text; // no other client failed
    EXPECT_TRUE(stored("fresh") && stored("fs") && stored("docs-search"));

    fs::remove(clients::kimi::get_kimi_mcp_config_path());
    fs::remove(codex_toml());
    auto nothing = import_mcp_from_all_apps(*db);
    ASSERT_TRUE(nothing) << nothing.error().display();
    EXPECT_EQ(*nothing, 0u);
}

// The first start takes over the older clients' servers while the table is empty, one line per
// client; once any row is there it does not run again.
TEST_F(McpImport, TheStartUpImportRunsOnlyOnAnEmptyTableAndSaysWhatEachClientGave) {
    test::write_text(home.path() / ".gemini" / "settings.json", "{ not json");
    {
        test::TargetLogCapture log("quvix_lib");
        import_mcp_at_startup(*db);
        EXPECT_TRUE(log.has("info MCP table empty, importing from live configurations..."));
        EXPECT_TRUE(log.has("debug ○ No Claude MCP servers found to import"));
        EXPECT_TRUE(log.has("info ✓ Imported 3 MCP server(s) from Codex"));
        EXPECT_TRUE(log.has("debug ○ No Grok Build MCP servers found to import"));
        EXPECT_TRUE(log.has("debug ○ No Hermes MCP servers found to import"));
        const auto lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("warning ✗ Failed to import Gemini MCP: ");
        })) << fmt::format("{}", fmt::join(lines, "\n"));
    }
    EXPECT_TRUE(stored("fresh"));

    // One row is enough to keep it from running again.
    ASSERT_TRUE(dao::delete_mcp_server_row(*db, "fresh"));
    ASSERT_TRUE(dao::delete_mcp_server_row(*db, "fs"));
    test::TargetLogCapture log("quvix_lib");
    import_mcp_at_startup(*db);
    EXPECT_TRUE(log.lines().empty()) << fmt::format("{}", fmt::join(log.lines(), "\n"));
    EXPECT_FALSE(stored("fresh"));
}

// The issue's home: Claude Code and Codex both have "docs-search", Codex with its own token
// setting. After the start-up import, Codex switched off and on again.
void import_then_switch_codex(database::DatabaseHandle& db, const fs::path& home) {
    test::write_text(home / ".claude.json", kImportClaudeJson);
    import_mcp_at_startup(db);
    ASSERT_TRUE(set_managed_mcp_server_enabled(db, "docs-search", AppType::Codex, false));
    auto on = set_managed_mcp_server_enabled(db, "docs-search", AppType::Codex, true);
    ASSERT_FALSE(on);
    EXPECT_NE(on.error().display().find("'docs-search'"), std::string::npos) << on.error().display();
}

TEST_F(McpImport, ASharedNameWithAnotherDefinitionStaysTheClientsOwn) {
    import_then_switch_codex(*db, home.path());
    auto docs = stored("docs-search");
    ASSERT_TRUE(docs);
    EXPECT_TRUE(docs->apps.claude);
    EXPECT_FALSE(docs->apps.codex); // Claude's definition is not Codex's
    EXPECT_EQ(docs->server["headers"]["X-Team"], "platform");
    // Rewriting every client from the list leaves it too.
    ASSERT_TRUE(sync_all_mcp_to_app(*db, AppType::Codex));

    std::optional<McpServerMap> codex;
    ASSERT_TRUE(clients::codex::import_codex_mcp_servers(codex));
    ASSERT_TRUE(codex);
    ASSERT_TRUE(codex->contains("docs-search"));
    EXPECT_EQ(codex->at("docs-search").server["bearer_token_env_var"], "DOCS_TOKEN");
    EXPECT_FALSE(codex->at("docs-search").server.contains("headers"));
}

#ifndef _WIN32
// The pinned Codex of the test fixtures (tests/fixtures/mcp-clients, or QUVIX_CODEX_CLI) reads
// the file afterwards and still sends its token.
TEST_F(McpImport, CodexItselfStillSeesItsTokenSetting) {
    fs::path cli;
    if (const char* named = std::getenv("QUVIX_CODEX_CLI"); named && *named) {
        cli = named;
    } else {
        auto self = platform::executable_path();
        fs::path base = self ? self->parent_path() : fs::current_path();
        cli =
            (base / QUVIX_SOURCE_FROM_TESTS / "tests/fixtures/mcp-clients/node_modules/.bin/codex").lexically_normal();
    }
    if (!fs::exists(cli)) GTEST_SKIP() << "Codex is not installed (npm ci in tests/fixtures/mcp-clients)";
    import_then_switch_codex(*db, home.path());
    const std::string command = "HOME='" + home.path().string() + "' CODEX_HOME='" + (home.path() / ".codex").string() +
                                "' '" + cli.string() + "' mcp list --json 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    ASSERT_EQ(pclose(pipe), 0) << out;
    bool seen = false;
    for (const Json& server : Json::parse(out)) {
        if (server["name"] != "docs-search") continue;
        seen = true;
        EXPECT_EQ(server["transport"]["bearer_token_env_var"], "DOCS_TOKEN") << server;
    }
    EXPECT_TRUE(seen) << out;
}
#endif

} // namespace
} // namespace quvix::services::mcp
