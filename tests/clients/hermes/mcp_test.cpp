/*
 * Exercises the conversion of MCP server specs to Hermes entries and back, and the editing of the
 * mcp_servers section of config.yaml. The fixture sets HERMES_HOME inside a temporary home and
 * reloads the settings before each test body runs. Sync tests compare raw text where the user's
 * comments and other lines have to survive, and parsed values where only the content counts.
 * Import tests look at the resulting server map, the returned count and the captured log lines.
 */
#include "clients/hermes/mcp.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "clients/hermes/hermes_config.h"
#include "settings/store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::hermes {
namespace {

namespace fs = std::filesystem;

// Hermes' config.yaml as a user keeps it: comments in and around the servers, a server
// switched off in Hermes with its own timeout and tool filter, an environment reference.
constexpr const char* kConfig = R"(# Hermes agent
model:
  default: anthropic/claude-sonnet-4   # main model
  provider: openrouter

mcp_servers:
  # GitHub tools, off while travelling
  github:
    command: npx
    args: ["-y", "@modelcontextprotocol/server-github"]
    env:
      GITHUB_TOKEN: ${GITHUB_TOKEN}
    enabled: false
    timeout: 120
    tools:
      include: [list_issues]

  # search
  search:
    url: https://search.example/mcp

terminal:
  backend: local
)";

// The constructor runs before SetUp, so the settings are reloaded with HERMES_HOME already set.
// The Hermes folder is not created here, because one test depends on its absence; write_config
// creates it when a test needs a file.
class HermesMcp : public ::testing::Test {
  protected:
    HermesMcp() { home.env().set("HERMES_HOME", dir().string()); }
    void SetUp() override { ASSERT_TRUE(settings::reload_settings_from_disk().has_value()); }
    fs::path dir() const { return home.path() / "hermes-home"; }
    fs::path file() const { return dir() / "config.yaml"; }
    void write_config(const std::string& text) {
        fs::create_directories(dir());
        test::write_text(file(), text);
    }
    // Parses the file again on each call, so it reflects the last write. The result is used
    // unchecked, so call it only when the file is expected to load.
    Json servers() const { return (*hermes::load_hermes_config())["mcp_servers"]; }
    test::TempHome home;
};

TEST_F(HermesMcp, EntriesByTransport) {
    struct Case {
        const char* spec;
        const char* entry; // none: refused with this display text
        const char* error;
    };
    // A spec without a type but with a command is accepted. Empty args and env are left out, cwd
    // and timeout are not carried over, and the type itself is not written; enabled is added at
    // the end. Only the exact type names are known, so streamable-http is refused rather than read
    // as http.
    const Case cases[] = {
        {R"({"command":"npx","args":[],"env":{},"cwd":"/x","timeout":3})", R"({"command":"npx","enabled":true})",
         nullptr},
        {R"({"type":"http","url":"https://x","headers":{"A":"b"}})",
         R"({"url":"https://x","headers":{"A":"b"},"enabled":true})", nullptr},
        {R"({"type":"streamable-http","url":"https://x"})", nullptr, "MCP 校验失败: Unknown MCP type: streamable-http"},
        {R"(["npx"])", nullptr, "MCP 校验失败: MCP spec must be a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        auto entry = hermes_entry_from_spec(Json::parse(c.spec));
        if (c.entry) {
            ASSERT_TRUE(entry.has_value());
            // Parsing and dumping the expected text evens out its spacing while keeping the
            // comparison sensitive to the order of keys.
            EXPECT_EQ(entry->dump(), Json::parse(c.entry).dump());
        } else {
            ASSERT_FALSE(entry.has_value());
            EXPECT_EQ(entry.error().display(), c.error);
        }
    }
}

TEST_F(HermesMcp, SyncKeepsHermesKeysAndEveryOtherLine) {
    ASSERT_TRUE(upsert_hermes_mcp_server("a", Json{{"command", "x"}}));
    // With no Hermes folder the call succeeds without doing anything; it must not create a home
    // for a program the user may not have.
    EXPECT_FALSE(fs::exists(dir()));

    write_config(kConfig);
    ASSERT_TRUE(upsert_hermes_mcp_server("github", Json::parse(R"({"type":"http","url":"https://gh.example/mcp"})")));
    std::string text = test::read_text(file());
    // Switched off stays off; timeout and tools survive; the old command, args and env go.
    EXPECT_EQ(
        servers()["github"].dump(),
        Json::parse(
            R"({"enabled":false,"timeout":120,"tools":{"include":["list_issues"]},"url":"https://gh.example/mcp"})")
            .dump());
    // The head runs up to the github key and so includes the comment above it; the tail starts at
    // the line break before the search comment. Only the text between the two may change, and a
    // rewrite of the whole file would fail both checks.
    const std::string_view fixture = kConfig;
    const auto head = fixture.substr(0, fixture.find("  github:"));
    const auto tail = fixture.substr(fixture.find("\n  # search"));
    EXPECT_TRUE(text.starts_with(head)) << text;
    EXPECT_TRUE(text.ends_with(tail)) << text;

    // A new server goes after the last, its id written as data.
    const std::string odd = "a: b\n# c";
    // The id holds a colon with a space, a line break and a hash, each of which would change the
    // meaning of an unquoted YAML key. Reading it back under the same id shows that it was
    // escaped.
    ASSERT_TRUE(upsert_hermes_mcp_server(odd, Json{{"command", "x"}}));
    text = test::read_text(file());
    EXPECT_TRUE(text.ends_with("\nterminal:\n  backend: local\n"));
    EXPECT_EQ(servers()[odd], Json::parse(R"({"command":"x","enabled":true})"));
    // These are github, search and the new one.
    EXPECT_EQ(servers().size(), 3u);

    ASSERT_TRUE(remove_hermes_mcp_server(odd));
    // Removing an id that is not there counts as success.
    ASSERT_TRUE(remove_hermes_mcp_server("absent"));
    ASSERT_TRUE(remove_hermes_mcp_server("search"));
    text = test::read_text(file());
    EXPECT_TRUE(text.starts_with(head));
    // The comment above the removed server stays, along with the blank line before terminal; only
    // the server's own lines go.
    EXPECT_NE(text.find("  # search\n\nterminal:"), std::string::npos) << text;
    EXPECT_EQ(servers().size(), 1u);
}

TEST_F(HermesMcp, SectionsTheSpliceCannotTakeAreRewrittenWhole) {
    write_config("mcp_servers: {a: {command: x}}\nother: 1\n");
    ASSERT_TRUE(upsert_hermes_mcp_server("b", Json{{"command", "y"}}));
    // The section is written in flow style on one line. Server a comes through without gaining an
    // enabled key, since only the entry being written gets one.
    EXPECT_EQ(servers(), Json::parse(R"({"a":{"command":"x"},"b":{"command":"y","enabled":true}})"));
    EXPECT_EQ((*hermes::load_hermes_config())["other"], 1);

    write_config("model: m\n");
    ASSERT_TRUE(upsert_hermes_mcp_server("b", Json{{"command", "y"}}));
    // A file with no mcp_servers gets the section at its end, and the existing line stays in front
    // of it.
    EXPECT_EQ(test::read_text(file()), "model: m\nmcp_servers:\n  b:\n    command: y\n    enabled: true\n");

    write_config("mcp_servers: [\n");
    EXPECT_FALSE(upsert_hermes_mcp_server("b", Json{{"command", "y"}}).has_value());
    // The bracket is never closed, so the file cannot be parsed. The call fails and the text is
    // left for the user to mend.
    EXPECT_EQ(test::read_text(file()), "mcp_servers: [\n");
}

TEST_F(HermesMcp, ImportReadsCommandOrUrl) {
    write_config(R"(
mcp_servers:
  local: {command: uvx, args: [tool], env: {K: "$K"}, enabled: false}
  remote: {url: "https://r", headers: {A: b}, timeout: 9}
  neither: {args: [x]}
  scalar: 5
  blank: {command: "  "}
)");
    test::TargetLogCapture log("quvix_lib::mcp::hermes");
    std::optional<McpServerMap> servers;
    auto count = import_hermes_mcp_servers(servers);
    ASSERT_TRUE(count.has_value()) << count.error().display();
    // Of five entries two are usable. neither has no command or url, scalar is not a mapping, and
    // the command of blank is nothing but spaces.
    EXPECT_EQ(*count, 2u);
    // The type is worked out from the field present: command gives stdio and url gives sse.
    // Hermes' own enabled and timeout are not taken over, and $K stays as text without being
    // expanded.
    EXPECT_EQ(servers->at("local").server.dump(),
              Json::parse(R"({"type":"stdio","command":"uvx","args":["tool"],"env":{"K":"$K"}})").dump());
    EXPECT_EQ(servers->at("remote").server.dump(),
              Json::parse(R"({"type":"sse","url":"https://r","headers":{"A":"b"}})").dump());
    EXPECT_TRUE(servers->at("remote").apps.hermes);
    EXPECT_EQ(servers->size(), 2u);
    // Each skipped entry is named with its reason, and the three are listed once at the end.
    const auto lines = log.lines();
    const std::string neither = "MCP 校验失败: Hermes MCP server 'neither' has neither 'command' nor 'url' field";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "warning Skip invalid Hermes MCP server 'neither': " + neither),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "warning Skip invalid Hermes MCP server 'scalar': MCP 校验失败: Hermes MCP spec must be a JSON "
                        "object"),
              lines.end());
    ASSERT_FALSE(lines.empty());
    // Only the start is compared, as the line goes on with the other two failures after the first.
    EXPECT_TRUE(lines.back().starts_with("warning Import completed with 3 failures: [\"neither: " + neither + "\""))
        << lines.back();

    write_config("mcp_servers: [1]\n");
    std::optional<McpServerMap> none;
    EXPECT_EQ(*import_hermes_mcp_servers(none), 0u);
    // A section that is a list gives a count of zero, and the optional is left unset instead of
    // being filled with an empty map.
    EXPECT_FALSE(none.has_value());
}

// A server whose key in the file is not text is passed over with a warning and is not listed as
// a failure; a quoted or !!str key of the same look is a name like any other. Only the last
// `mcp_servers` section, the one the document keeps, decides.
TEST_F(HermesMcp, ImportSkipsServersWhoseKeyIsNotText) {
    write_config(R"(
mcp_servers:
  7: {command: stale}
mcp_servers:
  1: {command: one}
  0x10: {command: sixteen}
  true: {url: "https://t"}
  ~: {command: nothing}
  "2": {command: two}
  !!str 3: {command: three}
  nested: {env: {4: x}, command: deep}
)");
    test::TargetLogCapture log("quvix_lib::mcp::hermes");
    std::optional<McpServerMap> servers;
    auto count = import_hermes_mcp_servers(servers);
    ASSERT_TRUE(count.has_value()) << count.error().display();
    // The names are "2", the tagged 3 and nested. The number 4 inside the env of nested is no
    // server key, so it does not cost that server its place.
    EXPECT_EQ(*count, 3u);
    ASSERT_TRUE(servers.has_value());
    std::vector<std::string> ids;
    for (const auto& [id, server] : *servers) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"2", "3", "nested"}));
    std::size_t skipped = 0;
    for (const auto& line : log.lines()) {
        if (line == "warning Skip Hermes MCP server with non-string key") ++skipped;
        EXPECT_EQ(line.find("Import completed with"), std::string::npos) << line;
    }
    // The four are 1, 0x10, true and the null key. The 7 belongs to the earlier section; if that
    // were read as well, the count would be five.
    EXPECT_EQ(skipped, 4u);
}

} // namespace
} // namespace quvix::clients::hermes
