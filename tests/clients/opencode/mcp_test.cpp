/*
 * Checks how MCP servers travel between the application's own form and the `mcp` member of
 * OpenCode's config file, in both directions. Outward, a server spec is turned into a local or
 * remote entry, which is then inserted into or removed from the user's JSONC text without
 * disturbing the rest. Inward, the entries are read from the file and converted back, and unusable
 * ones are left out. Whether the config folder exists governs the outward path: without it, a sync
 * does nothing and succeeds. Expected entries are largely compared as dumped text, so member order
 * counts too.
 */
#include "clients/opencode/mcp.h"

#include <gtest/gtest.h>

#include "clients/opencode/config_document.h"
#include "config/paths.h"
#include "settings/store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::opencode {
namespace {

namespace fs = std::filesystem;

// opencode.jsonc as a user writes it: comments, trailing commas, a provider, and servers of
// their own (one switched off, one remote with headers).
constexpr const char* kConfig = R"({
  "$schema": "https://opencode.ai/config.json",
  // models
  "model": "anthropic/claude-sonnet-4",
  "mcp": {
    // browser automation, off for now
    "playwright": { "type": "local", "command": ["npx", "@playwright/mcp"], "enabled": false, "timeout": 9000 },
    "docs": { "type": "remote", "url": "https://docs.example/mcp", "headers": { "X-Key": "{env:DOCS_KEY}" } },
  },
}
)";

// Starts without a config folder, which is the state that stands for OpenCode not being installed.
// A test that needs the folder gets it through `write_config`.
class OpenCodeMcp : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(settings::reload_settings_from_disk().has_value()); }
    fs::path dir() const { return home.path() / ".config" / "opencode"; }
    fs::path file() const { return dir() / "opencode.jsonc"; }
    // Creates the folder before the file. After this call a sync has a place to write to and no
    // longer returns early.
    void write_config(const std::string& text) {
        fs::create_directories(dir());
        test::write_text(file(), text);
    }
    test::TempHome home;
};

TEST_F(OpenCodeMcp, EntriesByTransport) {
    struct Case {
        const char* spec;
        const char* entry;
    };
    // The program and its arguments merge into one `command` array, `env` becomes `environment`,
    // and both `sse` and `http` become `remote`. Members without a place in the entry, `cwd` and
    // `timeout`, are dropped. In the second row `args` is a string and not a list, so it is
    // ignored; in the third the empty `headers` object is left out. `enabled` is true in each row.
    const Case cases[] = {
        {R"({"command":"npx","args":["-y","pkg"],"env":{"K":"v"},"cwd":"/x"})",
         R"({"type":"local","command":["npx","-y","pkg"],"environment":{"K":"v"},"enabled":true})"},
        {R"({"command":"npx","args":"-y"})", R"({"type":"local","command":["npx"],"enabled":true})"},
        {R"({"type":"sse","url":"https://x","headers":{}})", R"({"type":"remote","url":"https://x","enabled":true})"},
        {R"({"type":"http","url":"https://x","headers":{"A":"b"},"timeout":5})",
         R"({"type":"remote","url":"https://x","headers":{"A":"b"},"enabled":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        auto entry = opencode_entry_from_spec(Json::parse(c.spec));
        ASSERT_TRUE(entry.has_value());
        // Dumping both sides compares the order of members as well as their values.
        EXPECT_EQ(entry->dump(), Json::parse(c.entry).dump());
    }
    EXPECT_EQ(opencode_entry_from_spec(Json::parse(R"({"type":"ws","url":"x"})")).error().display(),
              "MCP 校验失败: Unknown MCP type: ws");
}

// Only a folder that is not there means OpenCode is absent: a folder that cannot be looked at
// fails the sync and the removal with the I/O error naming it, and nothing is written.
TEST_F(OpenCodeMcp, AFolderThatCannotBeLookedAtIsAnError) {
    EXPECT_TRUE(upsert_opencode_mcp_server("fs", Json{{"command", "npx"}})); // absent: nothing to do
    EXPECT_FALSE(fs::exists(dir()));
    // A plain file in place of the parent folder makes the lookup of `.config/opencode` fail with
    // something other than a simple absence. Treating that as absent would report success for a
    // sync that did not happen.
    test::write_text(home.path() / ".config", "a file where the folder should be");
    const std::string expected = "IO 错误: " + config::path_to_text(dir()) + ": ";
    // Both calls run while the list is being built, before the first pass of the loop, so the sync
    // and the removal meet the same blocked path.
    for (auto result : {upsert_opencode_mcp_server("fs", Json{{"command", "npx"}}), remove_opencode_mcp_server("fs")}) {
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().display().starts_with(expected)) << result.error().display();
    }
    EXPECT_EQ(test::read_text(home.path() / ".config"), "a file where the folder should be");
}

TEST_F(OpenCodeMcp, SyncAndRemoveKeepCommentsAndTheUsersServers) {
    ASSERT_TRUE(upsert_opencode_mcp_server("a", Json{{"command", "x"}}));
    EXPECT_FALSE(fs::exists(dir()));

    write_config(kConfig);
    // The existing entry is replaced as a whole and not merged: `enabled` goes from false to true,
    // and the timeout of 9000 disappears.
    ASSERT_TRUE(
        upsert_opencode_mcp_server("playwright", Json::parse(R"({"command":"npx","args":["@playwright/mcp"]})")));
    // The user's switch-off and timeout go with the entry it replaces.
    auto after = opencode::read_opencode_config_value();
    ASSERT_TRUE(after) << after.error().display();
    EXPECT_EQ(after->at("mcp").at("playwright").dump(),
              R"({"type":"local","command":["npx","@playwright/mcp"],"enabled":true})");
    // The double quote in the name has to be escaped when it is written as a JSON key. The removal
    // further down must find the same key again from the unescaped name.
    ASSERT_TRUE(upsert_opencode_mcp_server("new\"one", Json::parse(R"({"type":"sse","url":"https://n"})")));
    std::string text = test::read_text(file());
    EXPECT_NE(text.find("// browser automation, off for now"), std::string::npos);
    // The search includes the spacing and the closing comma of `docs`, so it fails if the user's
    // neighbouring entry was printed anew, even with equal values.
    EXPECT_NE(
        text.find(
            R"("docs": { "type": "remote", "url": "https://docs.example/mcp", "headers": { "X-Key": "{env:DOCS_KEY}" } },)"),
        std::string::npos);
    EXPECT_TRUE(text.starts_with("{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  // models\n"));

    ASSERT_TRUE(remove_opencode_mcp_server("new\"one"));
    ASSERT_TRUE(remove_opencode_mcp_server("playwright"));
    text = test::read_text(file());
    // The name also occurred inside the entry's command, so finding no trace of it shows that the
    // whole entry went and not just its key.
    EXPECT_EQ(text.find("playwright"), std::string::npos);
    EXPECT_NE(text.find("\"docs\""), std::string::npos);

    // Removing a server that is not there succeeds, but must not write; the modification time
    // shows this where equal text would not.
    const auto before = fs::last_write_time(file());
    const std::string unchanged = text;
    ASSERT_TRUE(remove_opencode_mcp_server("absent"));
    EXPECT_EQ(test::read_text(file()), unchanged);
    EXPECT_EQ(fs::last_write_time(file()), before);

    // Here `mcp` is a string, so there is nothing to insert into. The value is replaced by an
    // object holding just the new server, and a warning says that the former content is cleared.
    write_config(R"({"mcp": "broken", "model": "m"})");
    {
        test::TargetLogCapture config_log("quvix_lib::opencode_config");
        ASSERT_TRUE(upsert_opencode_mcp_server("a", Json{{"command", "x"}}));
        EXPECT_EQ(config_log.lines(),
                  std::vector<std::string>{
                      "warning OpenCode 的 MCP 服务配置格式有误，将清空原有 MCP 服务配置，再保存当前服务"});
    }
    // The strict parser is enough, because this file was written without comments or trailing
    // commas.
    EXPECT_EQ(Json::parse(test::read_text(file()))["mcp"],
              Json::parse(R"({"a":{"type":"local","command":["x"],"enabled":true}})"));

    // A file that does not parse is another matter than a wrong type: the sync fails and the text
    // stays as it was.
    write_config("{ \"mcp\": { ");
    EXPECT_FALSE(upsert_opencode_mcp_server("a", Json{{"command", "x"}}).has_value());
    EXPECT_EQ(test::read_text(file()), "{ \"mcp\": { ");
}

// Three of the six entries can be used. `one` is imported although it is switched off, and `two`
// has no type and is read as local. `numfirst` has no string to serve as its program, so it is not
// imported.
TEST_F(OpenCodeMcp, ImportReadsLocalAndRemote) {
    write_config(R"({
      "mcp": {
        "one": { "type": "local", "command": ["uvx"], "enabled": false },
        "two": { "command": ["node", "s.js", 3], "environment": { "K": "v" } },
        "remote": { "type": "remote", "url": "https://r" },
        "numfirst": { "type": "local", "command": [1, "x"] },
        "docker": { "type": "docker" },
        "scalar": true,
      },
    })");
    // Starts out empty: the import has to create the map itself before it can add to it.
    std::optional<McpServerMap> servers;
    test::TargetLogCapture log("quvix_lib::mcp::opencode");
    auto count = import_opencode_mcp_servers(servers);
    ASSERT_TRUE(count.has_value()) << count.error().display();
    EXPECT_EQ(*count, 3u);
    EXPECT_TRUE(log.has("warning Skip invalid OpenCode MCP server 'docker': MCP 校验失败: Unknown OpenCode MCP type: "
                        "docker"));
    EXPECT_TRUE(log.has("warning Skip invalid OpenCode MCP server 'scalar': MCP 校验失败: OpenCode MCP spec must be a "
                        "JSON object"));
    // The command array is split again, its first element becoming the program. With nothing after
    // it, as here, no `args` member is written; in `two` the number 3 is carried over as it is.
    EXPECT_EQ(servers->at("one").server.dump(), R"({"type":"stdio","command":"uvx"})");
    EXPECT_EQ(servers->at("two").server.dump(),
              R"({"type":"stdio","command":"node","args":["s.js",3],"env":{"K":"v"}})");
    EXPECT_EQ(servers->at("remote").server.dump(), R"({"type":"sse","url":"https://r"})");
    // An imported server is marked as in use by OpenCode, the place it came from.
    EXPECT_TRUE(servers->at("remote").apps.opencode);
    EXPECT_EQ(servers->size(), 3u);
}

} // namespace
} // namespace quvix::clients::opencode
