/*
 * Checks how Codex MCP servers are written to, removed from and imported out of a config.toml in a
 * throwaway home. A test puts text in place with the fixture's write_config, calls the upsert,
 * remove or import function, and then compares the file's text or the imported map. The file on
 * disk is the only thing that links the steps of a test, so their order matters: an upsert or
 * remove changes what a following read or import sees. The last test hands the file to the real
 * Codex command line and is left out on Windows.
 */
#include "clients/codex/mcp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "settings/store.h"
#include "support/log_capture.h"
#include "support/pinned_clients.h"
#include "support/temp_home.h"

namespace quvix::clients::codex {
namespace {

namespace fs = std::filesystem;

// A Codex config.toml kept by hand: comments everywhere, a provider, the user's own servers
// (one with an environment table, one HTTP server with headers and a bearer variable), and a
// server under the old `[mcp.servers]` layout next to another `mcp` key.
constexpr const char* kConfig = R"(# Codex settings
model = "gpt-5-codex"   # the default model
approval_policy = "on-request"

[model_providers.local]
name = "Local"
base_url = "http://127.0.0.1:8080/v1"

# Documentation lookup
[mcp_servers.docs]
command = "npx"
args = ["-y", "@upstash/context7-mcp"]  # keep pinned
startup_timeout_sec = 20

[mcp_servers.docs.env]
API_KEY = "${CONTEXT7_KEY}"

[mcp_servers.linear]
url = "https://mcp.linear.app/mcp"
bearer_token_env_var = "LINEAR_TOKEN"
http_headers = { "X-Team" = "core" }

[mcp]
keep = true

[mcp.servers.old]
command = "old-server"
)";

// home is a member, so the throwaway home exists before SetUp reloads the settings. GoogleTest
// builds a new fixture object for each test, so no config.toml is carried from one test to the
// next.
class CodexMcp : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(settings::reload_settings_from_disk().has_value()); }
    fs::path dir() const { return home.path() / ".codex"; }
    fs::path file() const { return dir() / "config.toml"; }
    // Creates the .codex directory first, because the upsert does not: without that directory it
    // succeeds and writes nothing.
    void write_config(const std::string& text) {
        fs::create_directories(dir());
        test::write_text(file(), text);
    }
    test::TempHome home;
};

TEST_F(CodexMcp, EntriesAreWrittenByTransport) {
    struct Case {
        const char* spec;
        const char* entry; // the entry's lines as written into an empty file
    };
    // The first spec has both a command and a url but no type, so it counts as a command server
    // and url, headers and bearer_token_env_var are dropped. Non-text elements go too: args
    // ["-y",1,"pkg"] keeps two, and env loses B. The blank cwd, timeout and autoApprove are left
    // out. In the http specs headers become the http_headers table, which is absent when no header
    // value is text.
    const Case cases[] = {
        {R"({"command":"npx","args":["-y",1,"pkg"],"cwd":"  ","env":{"A":"1","B":2},"url":"u","headers":{"h":"v"},)"
         R"("bearer_token_env_var":"T","env_vars":["X"],"timeout":5,"autoApprove":["t"],"startup_timeout_sec":15})",
         "[mcp_servers.s]\ncommand = \"npx\"\nargs = [\"-y\", \"pkg\"]\nenv_vars = [\"X\"]\nstartup_timeout_sec = "
         "15\n\n"
         "[mcp_servers.s.env]\nA = \"1\"\n"},
        {R"({"type":"http","url":"https://x","headers":{"h":"v","n":1},"env_vars":["X"],"oauth_resource":"r"})",
         "[mcp_servers.s]\nurl = \"https://x\"\noauth_resource = \"r\"\n\n[mcp_servers.s.http_headers]\nh = \"v\"\n"},
        {R"({"type":"sse","url":"https://x","headers":{"n":1}})", "[mcp_servers.s]\nurl = \"https://x\"\n"},
        // Values TOML cannot hold are left out; an unsigned beyond the signed range is a float.
        {R"({"command":"c","a":null,"b":[],"c":[null],"d":[18446744073709551615],"e":{},"f":{"k":1},)"
         R"("g":{"k":"v"},"h":18446744073709551615,"i":[1,"x",true]})",
         "[mcp_servers.s]\ncommand = \"c\"\ng = { k = \"v\" }\nh = 1.8446744073709552e+19\ni = [1, \"x\", true]\n"},
        {R"({"type":"streamable-http","url":"https://x"})", "[mcp_servers.s]\nurl = \"https://x\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        // Starts every round from an empty file, so the expected text is the whole file and a
        // leftover of the previous case would show.
        write_config("");
        ASSERT_TRUE(upsert_codex_mcp_server("s", Json::parse(c.spec)));
        EXPECT_EQ(test::read_text(file()), c.entry);
    }
}

TEST_F(CodexMcp, UpsertKeepsTheRestOfTheFileAndClearsTheOldLayout) {
    // The call reports success although it writes nothing; not even the directory may appear.
    ASSERT_TRUE(upsert_codex_mcp_server("fs", Json{{"command", "npx"}}));
    EXPECT_FALSE(fs::exists(dir())); // Codex is not set up

    write_config(kConfig);
    // The capture has to exist before the upsert, since the warning is logged during that call.
    test::TargetLogCapture log("quvix_lib::mcp::codex");
    ASSERT_TRUE(upsert_codex_mcp_server("docs", Json::parse(R"({"command":"uvx","args":["docs-mcp"]})")));
    const std::string text = test::read_text(file());
    // The warning says that the wrong [mcp.servers] format was found and is being cleaned up in
    // favour of [mcp_servers].
    EXPECT_TRUE(log.has("warning 检测到错误的 MCP 格式 [mcp.servers]，正在清理并迁移到 [mcp_servers]"));
    // Everything before the servers, the user's other server and the other `mcp` key stay.
    const std::string head(kConfig, std::string_view(kConfig).find("# Documentation lookup"));
    // The comment line above the header belongs to the surrounding text and stays. The body is
    // replaced as a whole, so the "keep pinned" note and startup_timeout_sec are gone with the old
    // args.
    EXPECT_TRUE(text.starts_with(
        head + "# Documentation lookup\n[mcp_servers.docs]\ncommand = \"uvx\"\nargs = [\"docs-mcp\"]\n"))
        << text;
    EXPECT_EQ(text.find("API_KEY"), std::string::npos); // the old entry went as a whole
    EXPECT_NE(
        text.find(
            "[mcp_servers.linear]\nurl = \"https://mcp.linear.app/mcp\"\nbearer_token_env_var = \"LINEAR_TOKEN\"\n"
            "http_headers = { \"X-Team\" = \"core\" }\n"),
        std::string::npos);
    EXPECT_NE(text.find("[mcp]\nkeep = true\n"), std::string::npos);
    // The server under the old layout is dropped, not carried over to [mcp_servers].
    EXPECT_EQ(text.find("old-server"), std::string::npos);

    // Ids are keys, never structure.
    for (const std::string id : {"a.b", "x\"]\n[evil]", "../up", "名前"})
        ASSERT_TRUE(upsert_codex_mcp_server(id, Json{{"command", "c"}}));
    const std::string more = test::read_text(file());
    // The new entries join the server tables, quoted where a bare key would not do.
    std::string expected = text;
    // Bare TOML keys allow only ASCII letters, digits, dashes and underscores, so these four ids
    // need quotes, and the quote mark and line break inside the second are escaped. Building the
    // expected text by one insertion into the earlier text also proves that nothing else moved.
    expected.insert(expected.find("[mcp]\n"), "[mcp_servers.\"a.b\"]\ncommand = \"c\"\n\n"
                                              "[mcp_servers.\"x\\\"]\\n[evil]\"]\ncommand = \"c\"\n\n"
                                              "[mcp_servers.\"../up\"]\ncommand = \"c\"\n\n"
                                              "[mcp_servers.\"名前\"]\ncommand = \"c\"\n\n");
    EXPECT_EQ(more, expected);
    // Starts without a map; the import creates it when it finds servers.
    std::optional<McpServerMap> servers;
    ASSERT_TRUE(import_codex_mcp_servers(servers));
    // Six are docs, linear and the four ids added above; old is no longer in the file.
    EXPECT_EQ(servers->size(), 6u);
    // The escaped key reads back as the same id, line break included.
    EXPECT_TRUE(servers->contains("x\"]\n[evil]"));
}

TEST_F(CodexMcp, OddShapesOfTheServerTable) {
    // A value that is not a table cannot hold servers, so the upsert replaces it. The plain model
    // key has to stay above the new header, because keys after a header belong to that table.
    write_config("mcp_servers = \"oops\"\nmodel = \"m\"\n");
    ASSERT_TRUE(upsert_codex_mcp_server("a", Json{{"command", "c"}}));
    EXPECT_EQ(test::read_text(file()), "model = \"m\"\n\n[mcp_servers.a]\ncommand = \"c\"\n");

    // TOML does not allow a [mcp_servers.a] header to extend an inline table, so the new entry
    // goes inside the braces and its env becomes inline as well.
    write_config("mcp_servers = { kept = { command = \"k\" } }\n");
    ASSERT_TRUE(upsert_codex_mcp_server("a", Json::parse(R"({"command":"c","env":{"K":"v"}})")));
    EXPECT_EQ(test::read_text(file()),
              "mcp_servers = { kept = { command = \"k\" }, a = { command = \"c\", env = { K = \"v\" } } }\n");
    ASSERT_TRUE(remove_codex_mcp_server("a"));
    // Removing the entry gives back exactly the text from before the upsert, separators and spaces
    // included.
    EXPECT_EQ(test::read_text(file()), "mcp_servers = { kept = { command = \"k\" } }\n");

    // The header lacks its closing bracket, so the file does not parse. The upsert must refuse
    // with an error, while the remove reports success; neither may touch the text.
    const std::string broken = "[mcp_servers.a\ncommand = 1\n";
    write_config(broken);
    auto refused = upsert_codex_mcp_server("a", Json{{"command", "c"}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().display().starts_with("MCP 校验失败: 解析 config.toml 失败: "))
        << refused.error().display();
    EXPECT_TRUE(remove_codex_mcp_server("a").has_value()); // logged and skipped
    EXPECT_EQ(test::read_text(file()), broken);
}

TEST_F(CodexMcp, RemoveTakesTheIdFromBothLayouts) {
    write_config(kConfig);
    // Equal text alone would not reveal a rewrite with the same bytes. The unchanged write time
    // shows that removing an unknown id does not write at all.
    const auto before = fs::last_write_time(file());
    ASSERT_TRUE(remove_codex_mcp_server("absent"));
    EXPECT_EQ(test::read_text(file()), kConfig);
    EXPECT_EQ(fs::last_write_time(file()), before);

    // docs lies under [mcp_servers] and old under [mcp.servers]; the same call has to find both.
    ASSERT_TRUE(remove_codex_mcp_server("docs"));
    ASSERT_TRUE(remove_codex_mcp_server("old"));
    const std::string text = test::read_text(file());
    // The search text has no closing bracket, so it also catches a leftover
    // [mcp_servers.docs.env].
    EXPECT_EQ(text.find("[mcp_servers.docs"), std::string::npos);
    EXPECT_EQ(text.find("old-server"), std::string::npos);
    EXPECT_NE(text.find("[mcp_servers.linear]"), std::string::npos);
    EXPECT_TRUE(text.starts_with("# Codex settings\nmodel = \"gpt-5-codex\"   # the default model\n"));

    // With no file there is nothing to remove: the call succeeds and must not create one.
    fs::remove(file());
    ASSERT_TRUE(remove_codex_mcp_server("linear"));
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(CodexMcp, ImportReadsEveryLayoutAndShape) {
    write_config(R"(
[mcp.servers.dup]
command = "legacy"

[mcp_servers.dup]
command = "current"

[mcp_servers.remote]
url = "https://r"
headers = { a = "from-headers" }
http_headers = { b = "from-http-headers", a = "first" }

[mcp_servers.numtype]
type = 3
command = "c"
args = ["a", 1, "b"]
env = { N = 1 }
cwd = "   "
startup_timeout_sec = 20
when = 1979-05-27T07:32:00Z
big = inf
tags = ["x", 2, 1979-05-27, [1]]
nums = [[1]]
obj = { s = "v", n = 1 }
nothing = { n = 1 }

[mcp_servers.numargs]
command = "n"
args = [1, 2]
env = { N = 1 }

[mcp_servers.zz_bad]
type = "websocket"
url = "ws://x"

[mcp_servers.zz_invalid]
type = "sse"

[mcp_servers.zz_next]
command = "still-read"
)");
    std::optional<McpServerMap> servers;
    test::TargetLogCapture log("quvix_lib::mcp::codex");
    auto count = import_codex_mcp_servers(servers);
    ASSERT_TRUE(count.has_value()) << count.error().display();
    // The five are dup, remote, numtype, numargs and zz_next. dup stands in both layouts but
    // counts once, and the two zz_ entries that fail are not counted.
    EXPECT_EQ(*count, 5u);
    // When an id stands in both layouts, the entry under [mcp.servers] is the one that is kept.
    EXPECT_EQ(servers->at("dup").server, Json::parse(R"({"type":"stdio","command":"legacy"})"));
    // headers and http_headers are merged under headers, and http_headers wins where both have a
    // key: a is "first", not "from-headers". Comparing the dumped text makes member order count
    // too.
    EXPECT_EQ(
        servers->at("remote").server.dump(),
        Json::parse(R"({"type":"http","url":"https://r","headers":{"a":"first","b":"from-http-headers"}})").dump());
    // A type that is not text is ignored, and the entry counts as stdio. The date, the blank cwd
    // and the lists or tables left with nothing usable disappear, while tags keeps "x" and 2. JSON
    // has no infinity, so big = inf is dumped as null.
    EXPECT_EQ(servers->at("numtype").server.dump(),
              Json::parse(R"({"type":"stdio","command":"c","args":["a","b"],"big":null,"obj":{"s":"v"},)"
                          R"("startup_timeout_sec":20,"tags":["x",2]})")
                  .dump());
    // Nothing of a list or table survives when none of it is text.
    EXPECT_EQ(servers->at("numargs").server.dump(), R"({"type":"stdio","command":"n"})");
    // This entry stands after the two bad ones, so its presence shows that a skipped entry does
    // not end the import.
    EXPECT_TRUE(servers->at("zz_next").apps.codex);
    EXPECT_FALSE(servers->contains("zz_bad"));
    EXPECT_FALSE(servers->contains("zz_invalid"));
    EXPECT_TRUE(log.has("warning 跳过未知类型 'websocket' 的 Codex MCP 项 'zz_bad'"));
    EXPECT_TRUE(
        log.has("warning 跳过无效 Codex MCP 项 'zz_invalid': MCP 校验失败: sse 类型的 MCP 服务器缺少 url 字段"));

    // A second import only counts what it newly flags.
    EXPECT_EQ(*import_codex_mcp_servers(servers), 0u);
    // Switching the Codex flag off makes the entry count as newly flagged again, so the next
    // import returns 1 for it alone.
    servers->at("remote").apps.codex = false;
    EXPECT_EQ(*import_codex_mcp_servers(servers), 1u);

    // An empty or blank file is not an error: the count is 0 and no map is created.
    for (const char* text : {"", "  \n"}) {
        write_config(text);
        std::optional<McpServerMap> none;
        EXPECT_EQ(*import_codex_mcp_servers(none), 0u);
        EXPECT_FALSE(none.has_value());
    }
    // Text that does not parse makes the import fail, unlike the remove, which skips such a file.
    write_config("[broken");
    std::optional<McpServerMap> none;
    EXPECT_FALSE(import_codex_mcp_servers(none).has_value());
}

#ifndef _WIN32
// Codex itself reads the file back: every server this program wrote, and the user's own,
// come out of `codex mcp list` as meant. The pinned Codex of the test fixtures
// (tests/fixtures/mcp-clients), or the one QUVIX_CODEX_CLI names; it reads only the throwaway
// home.
TEST_F(CodexMcp, CodexItselfReadsTheServers) {
    fs::path cli = test::pinned_clients_dir() / "node_modules/.bin/codex";
    // An empty variable counts as unset, so the pinned path stays in use.
    if (const char* named = std::getenv("QUVIX_CODEX_CLI"); named && *named) cli = named;
    if (!fs::exists(cli)) GTEST_SKIP() << "Codex is not installed (npm ci in tests/fixtures/mcp-clients)";
    const std::string codex = cli.string();
    write_config(kConfig);
    ASSERT_TRUE(
        upsert_codex_mcp_server("files.v2", Json::parse(R"({"command":"npx","args":["-y","fs"],"env":{"ROOT":"/srv"},)"
                                                        R"("cwd":"/srv","startup_timeout_sec":15})")));
    ASSERT_TRUE(
        upsert_codex_mcp_server("remote", Json::parse(R"({"type":"http","url":"https://r.example/mcp",)"
                                                      R"("headers":{"X-Key":"k"},"bearer_token_env_var":"TOKEN"})")));
    // Both HOME and CODEX_HOME point into the throwaway home, which keeps the user's own
    // configuration out of the result. Error output is discarded, so only the JSON on standard
    // output is parsed.
    const std::string command = "HOME='" + home.path().string() + "' CODEX_HOME='" + dir().string() + "' '" + codex +
                                "' mcp list --json 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    // The pipe is read to its end before it is closed, so the exit status is that of a run whose
    // output was fully taken.
    ASSERT_EQ(pclose(pipe), 0) << out;
    // Indexed by name, so the checks do not depend on the order in which Codex lists the servers.
    Json listed = Json::object();
    for (const Json& server : Json::parse(out)) listed[server["name"].get<std::string>()] = server;
    ASSERT_EQ(listed.size(), 4u) << out; // docs, linear (the user's), files.v2, remote
    const Json& files = listed["files.v2"]["transport"];
    EXPECT_EQ(files["command"], "npx");
    EXPECT_EQ(files["args"], Json::parse(R"(["-y","fs"])"));
    EXPECT_EQ(files["env"], Json::parse(R"({"ROOT":"/srv"})"));
    EXPECT_EQ(files["cwd"], "/srv");
    EXPECT_EQ(listed["files.v2"]["startup_timeout_sec"], 15.0);
    const Json& remote = listed["remote"]["transport"];
    EXPECT_EQ(remote["url"], "https://r.example/mcp");
    // The spec says headers, but Codex knows the table as http_headers; this shows that the
    // renamed table is understood.
    EXPECT_EQ(remote["http_headers"], Json::parse(R"({"X-Key":"k"})"));
    EXPECT_EQ(remote["bearer_token_env_var"], "TOKEN");
    // The hand-written placeholder comes back as literal text, not expanded.
    EXPECT_EQ(listed["docs"]["transport"]["env"], Json::parse(R"({"API_KEY":"${CONTEXT7_KEY}"})"));
    EXPECT_EQ(listed["linear"]["transport"]["bearer_token_env_var"], "LINEAR_TOKEN");
}
#endif

} // namespace
} // namespace quvix::clients::codex
