// The program knows its own entries in every direct client's MCP file, whatever the client's
// writer adds to a definition: a sync of a file that already holds them rewrites nothing, and
// after the database was replaced by one without the server the entry leaves the file.

#include "services/mcp/mcp_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "clients/client.h"
#include "clients/registry.h"
#include "database/dao/mcp_servers.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::services::mcp {
namespace {

namespace fs = std::filesystem;

struct DefinitionCase {
    const char* label;
    const char* spec;
};

// Optional keys are tried both present and absent: arguments and environment for a local command,
// headers on one remote definition and none on the other.
constexpr DefinitionCase kDefinitions[] = {
    {"stdio", R"({"type": "stdio", "command": "run", "args": ["-y", "pkg"], "env": {"K": "v"}})"},
    {"http", R"({"type": "http", "url": "https://mcp.example.com/mcp", "headers": {"X-Team": "a"}})"},
    {"sse", R"({"type": "sse", "url": "https://mcp.example.com/sse"})"},
};

constexpr AppType kDirectClients[] = {AppType::Claude,    AppType::Codex,    AppType::Gemini,
                                      AppType::Grokbuild, AppType::Opencode, AppType::Hermes};

class McpReplacement : public ::testing::Test {
  protected:
    void SetUp() override {
        home.env().unset("HERMES_HOME");
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
    }
    // Declared before the database handle and so destroyed after it: the handle is released before
    // the home whose data directory it was opened in.
    test::TempHome home;
    database::SharedDatabase db;
};

// The 18 combinations (six clients, three definitions) share one home and one database, so each
// round has to take its s1 row and entry away before the next one reuses the id. A failed ASSERT
// returns from the body, which also drops the combinations still to come.
TEST_F(McpReplacement, EveryDirectClientsOwnEntryIsKnownAsTheProgramsAndLeavesWithIt) {
    for (AppType app : kDirectClients) {
        for (const auto& c : kDefinitions) {
            SCOPED_TRACE(std::string(app_type_as_str(app)) + " " + c.label);
            auto files = clients::client_module(app).mcp()->mcp_files();
            ASSERT_TRUE(files && !files->empty());
            const fs::path file = files->front();
            fs::create_directories(file.parent_path());
            if (auto dir = clients::client_module(app).config_dir()) fs::create_directories(*dir);

            McpServer server;
            // Id and name are the same text, so the searches for s1 below work whichever of the
            // two a client's writer uses as the key.
            server.id = server.name = "s1";
            server.server = Json::parse(c.spec);
            mcp_apps_set_enabled(server.apps, app, true);
            ASSERT_TRUE(database::dao::upsert_mcp_server_row(*db, server));
            auto written = write_mcp_server_to_app(server, app);
            ASSERT_TRUE(written) << written.error().display();
            const std::string bytes = test::read_text(file);
            // Guards the last check: if the write had left no entry, the search after the removal
            // would succeed without proving anything.
            ASSERT_NE(bytes.find("s1"), std::string::npos) << bytes;

            auto synced = sync_all_mcp_to_app(*db, app);
            ASSERT_TRUE(synced) << synced.error().display();
            // Compares raw bytes, not parsed content, so reordered keys or changed white space
            // count as a rewrite too.
            EXPECT_EQ(test::read_text(file), bytes) << "an entry holding its definition is not rewritten";

            // Plays the rows of the old database: s1 is in this list but, after the delete below,
            // no longer in the database, which is how a replacement without the server looks.
            const database::dao::McpServerList before{{server.id, server}};
            ASSERT_TRUE(database::dao::delete_mcp_server_row(*db, server.id));
            auto removed = remove_mcp_servers_dropped_by_replacement(*db, before);
            ASSERT_TRUE(removed) << removed.error().display();
            EXPECT_EQ(test::read_text(file).find("s1"), std::string::npos) << test::read_text(file);
        }
    }
}

} // namespace
} // namespace quvix::services::mcp
