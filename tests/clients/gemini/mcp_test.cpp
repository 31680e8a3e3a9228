/*
 * Writes MCP server entries into a settings.json below a temporary home and checks what comes
 * back, both as bytes and as parsed JSON. Spec conversion is tested first by itself; the later
 * tests go through upsert, remove, read and import, which share that one file on disk as their
 * only state. Edits are expected to change the text around a single entry and to leave the
 * neighbouring bytes alone, so many checks compare pieces of raw text. Whether the `.gemini`
 * directory exists matters as well: without it an upsert succeeds and writes nothing.
 */
#include "clients/gemini/mcp.h"

#include <gtest/gtest.h>

#include "settings/store.h"
#include "support/pinned_clients.h"
#include "support/temp_home.h"

namespace quvix::clients::gemini {
namespace {

namespace fs = std::filesystem;

// Gemini's settings as the user keeps them: other sections around `mcpServers`, and servers
// in Gemini's own form (an HTTP one by `httpUrl`, an SSE one by `url`, a child process with an
// environment reference and the user's own timeout).
constexpr const char* kSettings = R"({
  "theme": "GitHub",
  "selectedAuthType": "oauth-personal",
  "mcpServers": {
    "remote": {"httpUrl": "https://api.example/mcp", "headers": {"X-Key": "$KEY"}, "timeout": 30000},
    "events": {"url": "https://events.example/sse"},
    "local": {"command": "node", "args": ["server.js"], "env": {"TOKEN": "$TOKEN"}, "cwd": "/srv", "trust": true}
  },
  "checkpointing": {"enabled": true}
}
)";

class GeminiMcp : public ::testing::Test {
  protected:
    // The `home` member is constructed before SetUp runs, so the reload happens with the temporary
    // home already in place.
    void SetUp() override { ASSERT_TRUE(settings::reload_settings_from_disk().has_value()); }
    fs::path dir() const { return home.path() / ".gemini"; }
    fs::path file() const { return dir() / "settings.json"; }
    // Creating the directory here also marks Gemini as set up, so a test about an absent Gemini
    // has to make its calls before the first use of this helper.
    void write_settings(const std::string& text) {
        fs::create_directories(dir());
        test::write_text(file(), text);
    }
    test::TempHome home;
};

TEST_F(GeminiMcp, EntriesTakeGeminisFormAndTimeout) {
    struct Case {
        const char* spec;
        const char* entry;
    };
    // Both time limits fold into one `timeout` in milliseconds, and the larger one wins: 15000 for
    // startup and 5000 for tools give 15000. A 5 second startup limit alone still gives 60000.
    // Values that are no usable number, such as "slow" or -5, are dropped with their keys, and
    // 1e30 seconds saturates at the largest unsigned 64-bit value. A spec wrapped in `server` is
    // unwrapped, and its outer `name` is lost.
    const Case cases[] = {
        {R"({"type":"http","url":"https://x","headers":{"A":"b"}})",
         R"({"httpUrl":"https://x","headers":{"A":"b"},"timeout":60000})"},
        {R"({"type":"sse","url":"https://x"})", R"({"url":"https://x","timeout":60000})"},
        {R"({"type":"stdio","command":"npx","args":["-y"],"env":{"K":"v"},"cwd":"/w","description":"d","tags":["t"]})",
         R"({"command":"npx","args":["-y"],"env":{"K":"v"},"cwd":"/w","timeout":60000})"},
        {R"({"command":"x","tool_timeout_sec":120})", R"({"command":"x","timeout":120000})"},
        {R"({"command":"x","startup_timeout_ms":15000,"tool_timeout_ms":5000})", R"({"command":"x","timeout":15000})"},
        // The seconds key wins and the milliseconds key is never consulted, so it stays.
        {R"({"command":"x","startup_timeout_sec":5,"startup_timeout_ms":100})",
         R"({"command":"x","startup_timeout_ms":100,"timeout":60000})"},
        {R"({"command":"x","startup_timeout_sec":90.5,"tool_timeout_sec":"slow"})",
         R"({"command":"x","timeout":90500})"},
        {R"({"command":"x","tool_timeout_ms":-5,"startup_timeout_sec":1e30})",
         R"({"command":"x","timeout":18446744073709551615})"},
        {R"({"server":{"type":"http","url":"https://y"},"name":"n"})", R"({"httpUrl":"https://y","timeout":60000})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        auto entry = gemini_entry_from_spec("id", Json::parse(c.spec));
        ASSERT_TRUE(entry.has_value()) << entry.error().display();
        // Comparing the dumps is stricter than comparing values: a timeout written as 60000.0
        // would equal 60000 as a number but not as text.
        EXPECT_EQ(entry->dump(), Json::parse(c.entry).dump());
    }
}

TEST_F(GeminiMcp, SyncAndRemoveTouchOnlyTheirEntry) {
    ASSERT_TRUE(upsert_gemini_mcp_server("fs", Json{{"command", "npx"}}));
    EXPECT_FALSE(fs::exists(dir())); // Gemini is not set up: nothing is created

    fs::create_directories(dir());
    // With the directory present but no file, a remove of an unknown server still succeeds and
    // leaves a minimal settings file behind.
    ASSERT_TRUE(remove_gemini_mcp_server("fs"));
    EXPECT_EQ(test::read_text(file()), "{\n  \"mcpServers\": {}\n}");

    write_settings(kSettings);
    // "events" already exists as an SSE server, so this is a replacement that also changes the
    // transport: `url` has to disappear in favour of `httpUrl`.
    ASSERT_TRUE(upsert_gemini_mcp_server("events", Json::parse(R"({"type":"http","url":"https://new"})")));
    // The quote and the line break in this id must be escaped when the key is put into the file's
    // text, and matched again in escaped form by the later remove.
    ASSERT_TRUE(upsert_gemini_mcp_server("a\"b\nc", Json::parse(R"({"command":"x"})")));
    std::string text = test::read_text(file());
    // The user's servers keep their bytes (their timeout too); the rest of the file is as it was.
    EXPECT_NE(
        text.find(
            R"("remote": {"httpUrl": "https://api.example/mcp", "headers": {"X-Key": "$KEY"}, "timeout": 30000},)"),
        std::string::npos);
    // This was the last member of `mcpServers`, so the new entry is added next to it; its own text
    // must survive that.
    EXPECT_NE(text.find(R"("local": {"command": "node", "args": ["server.js"], )"), std::string::npos);
    EXPECT_TRUE(text.starts_with("{\n  \"theme\": \"GitHub\",\n  \"selectedAuthType\": \"oauth-personal\",\n"));
    EXPECT_TRUE(text.ends_with("  \"checkpointing\": {\"enabled\": true}\n}\n"));
    Json servers = Json::parse(text)["mcpServers"];
    EXPECT_EQ(std::next(servers.begin()).key(), "events"); // replaced in its place
    EXPECT_EQ(servers["events"], Json::parse(R"({"httpUrl":"https://new","timeout":60000})"));
    EXPECT_EQ(servers["a\"b\nc"], Json::parse(R"({"command":"x","timeout":60000})"));

    ASSERT_TRUE(remove_gemini_mcp_server("events"));
    ASSERT_TRUE(remove_gemini_mcp_server("a\"b\nc"));
    text = test::read_text(file());
    // The user's first "events" entry was overwritten above, so removing it does not bring it
    // back: the expected result is the starting document without that key.
    Json expected = Json::parse(kSettings);
    expected["mcpServers"].erase("events");
    EXPECT_EQ(Json::parse(text), expected);
    EXPECT_NE(
        text.find(
            R"("remote": {"httpUrl": "https://api.example/mcp", "headers": {"X-Key": "$KEY"}, "timeout": 30000},)"),
        std::string::npos);
    EXPECT_TRUE(text.starts_with("{\n  \"theme\": \"GitHub\",\n  \"selectedAuthType\": \"oauth-personal\",\n"));
}

TEST_F(GeminiMcp, BrokenSettingsStopEveryWrite) {
    struct Case {
        const char* text;
        const char* display_start;
    };
    // The cases go from the outside in: a root that is no object, a server that is no object, a
    // wrapped `server` field that is no object, and text that does not parse. The bad server is
    // not the one being written, so one broken neighbour is enough to refuse the edit.
    const Case cases[] = {
        {"[]", "配置错误: ~/.gemini/settings.json 根必须是对象"},
        {R"({"mcpServers": {"bad": "npx"}})", "MCP 校验失败: MCP 服务器 'bad' 不是对象"},
        {R"({"mcpServers": {"bad": {"server": []}}})", "MCP 校验失败: MCP 服务器 'bad' server 字段不是对象"},
        // Gemini CLI takes comments out of its settings, but refuses a trailing comma.
        {"{\n  // comment\n  \"theme\": 1,\n}", "JSON 解析错误: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_settings(c.text);
        // Both calls run while the list is built, before the first check, so the file comparison
        // after the loop covers the upsert and the remove together.
        for (auto r : {upsert_gemini_mcp_server("fs", Json{{"command", "npx"}}), remove_gemini_mcp_server("fs")}) {
            ASSERT_FALSE(r.has_value());
            // Only the start is compared, which leaves the parser's own detail after "JSON 解析错误: "
            // free to vary.
            EXPECT_TRUE(r.error().display().starts_with(c.display_start)) << r.error().display();
        }
        EXPECT_EQ(test::read_text(file()), c.text);
    }
}

// Gemini CLI takes the comments out of its settings before it reads them: a sync keeps them
// and every byte outside its own entry, Gemini CLI lists both servers, and a remove gives the
// user's file back byte for byte.
TEST_F(GeminiMcp, CommentedSettingsAreEditedInPlace) {
    const std::string commented = R"(// my Gemini settings
{
  "ui": {"theme": "GitHub"}, /* picked once */
  "mcpServers": {
    // the one I wrote myself
    "mine": {"command": "my-server", "args": ["--flag"]}
  }
}
)";
    write_settings(commented);
    // "fs" is new, so it goes after "mine". The one change to the earlier text is the comma that
    // "mine" now needs behind it, which the prefix check below includes.
    ASSERT_TRUE(upsert_gemini_mcp_server("fs", Json::parse(R"({"command":"npx","args":["-y","fs"]})")));
    const std::string text = test::read_text(file());
    EXPECT_TRUE(text.starts_with(R"(// my Gemini settings
{
  "ui": {"theme": "GitHub"}, /* picked once */
  "mcpServers": {
    // the one I wrote myself
    "mine": {"command": "my-server", "args": ["--flag"]},
)")) << text;
    EXPECT_TRUE(text.ends_with("\n  }\n}\n")) << text;
    // Reading goes through the same commented file, so the reader has to accept comments just as
    // the editor does.
    auto servers = read_gemini_mcp_servers();
    ASSERT_TRUE(servers) << servers.error().display();
    EXPECT_EQ(servers->size(), 2u);
#ifndef _WIN32
    // The real client is consulted when the helper yields a result; otherwise this part is passed
    // over and the test still counts. The first value must be 0 and the second is the listing to
    // search.
    if (auto listed = test::run_pinned_gemini_cli_offline(home.path(), "mcp list")) {
        EXPECT_EQ(listed->first, 0) << listed->second;
        EXPECT_NE(listed->second.find("mine: my-server --flag"), std::string::npos) << listed->second;
        EXPECT_NE(listed->second.find("fs: npx -y fs"), std::string::npos) << listed->second;
    }
#endif
    ASSERT_TRUE(remove_gemini_mcp_server("fs"));
    // The comma added behind "mine" has to go together with the entry, or the text would differ
    // from the original by one byte.
    EXPECT_EQ(test::read_text(file()), commented);
}

TEST_F(GeminiMcp, ImportReadsGeminisFormBack) {
    // Five entries of which three can be used: "nothing" has neither a command nor an address, and
    // "text" is no object. Both are skipped without failing the import.
    write_settings(R"({"mcpServers": {
        "remote": {"httpUrl": "https://api.example/mcp", "timeout": 30000},
        "events": {"url": "https://events.example/sse"},
        "local": {"command": "node", "env": {"T": "$T"}},
        "nothing": {"cwd": "/x"},
        "text": "npx"
    }})");
    std::optional<McpServerMap> servers;
    auto count = import_gemini_mcp_servers(servers);
    ASSERT_TRUE(count.has_value()) << count.error().display();
    EXPECT_EQ(*count, 3u);
    // The transport is worked out from the key that holds the address: `httpUrl` becomes `url`
    // with type "http", while a plain `url` means "sse" and a `command` means "stdio". The user's
    // timeout is carried over unchanged.
    EXPECT_EQ(servers->at("remote").server,
              Json::parse(R"({"timeout":30000,"url":"https://api.example/mcp","type":"http"})"));
    EXPECT_EQ(servers->at("events").server["type"], "sse");
    EXPECT_EQ(servers->at("local").server["type"], "stdio");
    EXPECT_TRUE(servers->at("local").apps.gemini);
    EXPECT_FALSE(servers->contains("nothing"));
    EXPECT_FALSE(servers->contains("text"));

    write_settings("[]");
    std::optional<McpServerMap> none;
    // A root that is no object counts as zero servers here, although the same text makes an upsert
    // or a remove fail. Text that does not parse is an error for the import too.
    EXPECT_EQ(*import_gemini_mcp_servers(none), 0u);
    write_settings("{,}");
    EXPECT_FALSE(import_gemini_mcp_servers(none).has_value());
}

} // namespace
} // namespace quvix::clients::gemini
