#include "clients/claude/mcp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>

#include "clients/registry.h"
#include "platform/known_folders.h"
#include "settings/store.h"
#include "support/log_capture.h"
#include "support/pinned_clients.h"
#include "support/temp_home.h"

namespace quvix::clients::claude {
namespace {

namespace fs = std::filesystem;

// `.claude.json` as Claude Code leaves it: two-space layout, history, numbers whose spelling
// must survive, and servers the user added by hand (one with an environment reference, one
// HTTP server with headers, one carrying keys the application never writes).
constexpr const char* kClaudeJson = R"({
  "numStartups": 17,
  "installMethod": "npm",
  "projects": {
    "/home/me/work": {"allowedTools": [], "lastCost": 0.10, "lastDuration": 1.5e3}
  },
  "mcpServers": {
    "github": {
      "type": "stdio",
      "command": "npx",
      "args": ["-y", "@modelcontextprotocol/server-github"],
      "env": {"GITHUB_TOKEN": "${GITHUB_TOKEN}"}
    },
    "linear": {"type": "http", "url": "https://mcp.linear.app/mcp", "headers": {"Authorization": "Bearer ${LINEAR}"}},
    "odd": {"command": "uvx", "enabled": false, "timeout": 5}
  },
  "userID": "0f3c"
}
)";

class ClaudeMcp : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(settings::reload_settings_from_disk().has_value()); }
    fs::path file() const { return home.path() / ".claude.json"; }
    void set_up_claude(const char* text = kClaudeJson) {
        fs::create_directories(home.path() / ".claude");
        if (text != nullptr) test::write_text(file(), text);
    }
    // The file's text with the `mcpServers` member cut out, to show nothing else moved.
    static std::string outside_servers(const std::string& text) {
        auto start = text.find("\"mcpServers\"");
        auto end = text.find("\"userID\"");
        return text.substr(0, start) + text.substr(end);
    }
    test::TempHome home;
};

TEST_F(ClaudeMcp, WritesNothingWhenClaudeCodeIsNotSetUp) {
    ASSERT_TRUE(upsert_claude_code_mcp_server("fs", Json{{"command", "npx"}}));
    ASSERT_TRUE(remove_claude_code_mcp_server("fs"));
    EXPECT_FALSE(fs::exists(file()));

    set_up_claude(nullptr); // only the directory
    ASSERT_TRUE(upsert_claude_code_mcp_server("fs", Json{{"command", "uvx"}, {"description", "files"}}));
    EXPECT_EQ(Json::parse(test::read_text(file())), Json::parse(R"({"mcpServers":{"fs":{"command":"uvx"}}})"));
}

TEST_F(ClaudeMcp, UpsertChangesOnlyItsOwnEntry) {
    set_up_claude();
    // A record-shaped spec: its nested server stands in, the application's fields go.
    Json spec = Json::parse(R"({"id":"x","name":"GitHub","tags":["t"],"server":{"type":"stdio","command":"gh-mcp"}})");
    ASSERT_TRUE(upsert_claude_code_mcp_server("github", spec));
    const std::string text = test::read_text(file());
    EXPECT_EQ(outside_servers(text), outside_servers(kClaudeJson));
    // The user's other servers keep their bytes, odd keys included.
    EXPECT_NE(text.find(R"("linear": {"type": "http", "url": "https://mcp.linear.app/mcp", )"), std::string::npos);
    EXPECT_NE(text.find(R"("odd": {"command": "uvx", "enabled": false, "timeout": 5})"), std::string::npos);
    Json servers = Json::parse(text)["mcpServers"];
    EXPECT_EQ(servers["github"], Json::parse(R"({"type":"stdio","command":"gh-mcp"})"));
    EXPECT_EQ(servers.begin().key(), "github"); // replaced in its place

    // Ids that look like JSON, paths or line breaks are data: one new member each, last.
    const std::vector<std::string> ids = {"a\"b", "line\nbreak", "}{,:", "../etc/passwd", "C:\\x"};
    for (const auto& id : ids) ASSERT_TRUE(upsert_claude_code_mcp_server(id, Json{{"command", "npx"}}));
    servers = Json::parse(test::read_text(file()))["mcpServers"];
    ASSERT_EQ(servers.size(), 3u + ids.size());
    auto it = std::next(servers.begin(), 3);
    for (const auto& id : ids) EXPECT_EQ((it++).key(), id);
    EXPECT_EQ(outside_servers(test::read_text(file())), outside_servers(kClaudeJson));
}

TEST_F(ClaudeMcp, RemoveDropsOneEntryAndLeavesAnUntouchedFileAlone) {
    set_up_claude();
    const auto before = fs::last_write_time(file());
    ASSERT_TRUE(remove_claude_code_mcp_server("absent"));
    EXPECT_EQ(test::read_text(file()), kClaudeJson);
    EXPECT_EQ(fs::last_write_time(file()), before);

    ASSERT_TRUE(remove_claude_code_mcp_server("linear"));
    const std::string text = test::read_text(file());
    EXPECT_EQ(outside_servers(text), outside_servers(kClaudeJson));
    Json servers = Json::parse(text)["mcpServers"];
    EXPECT_FALSE(servers.contains("linear"));
    EXPECT_EQ(servers["odd"], Json::parse(R"({"command":"uvx","enabled":false,"timeout":5})"));
}

TEST_F(ClaudeMcp, BrokenFilesAreReportedAndLeftAsTheyWere) {
    struct Case {
        const char* text;
        const char* display_start;
    };
    const Case cases[] = {
        {"[1, 2]", "配置错误: ~/.claude.json 根必须是对象"},
        {R"({"mcpServers": {"a": "npx"}})", "MCP 校验失败: MCP 服务器 'a' 不是对象"},
        {R"({"mcpServers": {"a": {"server": 1}}})", "MCP 校验失败: MCP 服务器 'a' server 字段不是对象"},
        {"{\"mcpServers\": {\"a\": {}} // note\n}", "JSON 解析错误: "},
        {"{\"mcpServers\": ", "JSON 解析错误: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        set_up_claude(c.text);
        for (auto r :
             {upsert_claude_code_mcp_server("fs", Json{{"command", "npx"}}), remove_claude_code_mcp_server("a")}) {
            ASSERT_FALSE(r.has_value());
            EXPECT_TRUE(r.error().display().starts_with(c.display_start)) << r.error().display();
        }
        EXPECT_EQ(test::read_text(file()), c.text);
    }
    set_up_claude(R"({"mcpServers": {}})");
    auto not_object = upsert_claude_code_mcp_server("fs", Json::array({"npx"}));
    ASSERT_FALSE(not_object.has_value());
    EXPECT_EQ(not_object.error().display(), "MCP 校验失败: MCP 服务器 'fs' 不是对象");
}

TEST_F(ClaudeMcp, ImportTakesValidEntriesWholeAndListsTheRest) {
    set_up_claude(R"({"mcpServers": {
        "a": {"command": "npx", "timeout": 5, "env": {"K": "${K}"}},
        "b": {"type": "ftp", "url": "ftp://x"},
        "known": {"type": "sse", "url": "https://s"},
        "flagged": {"command": "x"}
    }})");
    McpServer known{"known", "Known", Json{{"command", "other"}}, {}, "kept", {}, {}, {}};
    McpServer flagged{"flagged", "Flagged", Json{{"command", "x"}}, {}, {}, {}, {}, {}};
    flagged.apps.claude = true;
    std::optional<McpServerMap> servers = McpServerMap{{"known", known}, {"flagged", flagged}};
    test::TargetLogCapture log("quvix_lib::mcp::claude");
    auto count = import_claude_code_mcp_servers(servers);
    ASSERT_TRUE(count.has_value()) << count.error().display();
    EXPECT_EQ(*count, 2u); // a added, known flagged; flagged already had the flag
    const McpServer& a = servers->at("a");
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.server, Json::parse(R"({"command":"npx","timeout":5,"env":{"K":"${K}"}})"));
    EXPECT_EQ(mcp_apps_enabled_list(a.apps), std::vector<AppType>{AppType::Claude});
    EXPECT_EQ(servers->at("known").server, known.server);
    EXPECT_EQ(servers->at("known").description, "kept");
    EXPECT_TRUE(servers->at("known").apps.claude);
    EXPECT_FALSE(servers->contains("b"));
    EXPECT_TRUE(
        log.has("warning 导入完成，但有 1 项失败: [\"b: MCP 校验失败: MCP 服务器 type 必须是 'stdio'、'http' 或 "
                "'sse'（或省略表示 stdio）\"]"));

    for (const char* text : {R"({"numStartups": 1})", R"({"mcpServers": [1]})", "[]"}) {
        test::write_text(file(), text);
        std::optional<McpServerMap> none;
        EXPECT_EQ(*import_claude_code_mcp_servers(none), 0u);
        EXPECT_FALSE(none.has_value());
    }
    test::write_text(file(), "{oops");
    std::optional<McpServerMap> none;
    auto broken = import_claude_code_mcp_servers(none);
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().display().starts_with("MCP 校验失败: 解析 ~/.claude.json 失败: "))
        << broken.error().display();
    fs::remove(file());
    EXPECT_EQ(*import_claude_code_mcp_servers(none), 0u);
}

TEST_F(ClaudeMcp, ModuleAnswersForItsFile) {
    const McpTarget* mcp = client_module(AppType::Claude).mcp();
    ASSERT_NE(mcp, nullptr);
    EXPECT_EQ(mcp->mcp_file_group(), McpFileGroup::Direct);
    set_up_claude();
    ASSERT_TRUE(mcp->remove_mcp_server("github"));
    EXPECT_FALSE(Json::parse(test::read_text(file()))["mcpServers"].contains("github"));
}

#ifndef _WIN32
// The pinned Claude Code of the test fixtures, or the one QUVIX_CLAUDE_CODE_CLI names.
struct PinnedClaudeCode {
    fs::path program;
    std::optional<std::string> version; // the pinned version, when the fixture's program is used
};

PinnedClaudeCode pinned_claude_code() {
    if (const char* named = std::getenv("QUVIX_CLAUDE_CODE_CLI"); named && *named)
        return PinnedClaudeCode{named, std::nullopt};
    return PinnedClaudeCode{test::pinned_clients_dir() / "node_modules/@anthropic-ai" /
                                ("claude-code-" + test::pinned_client_platform()) / "claude",
                            test::pinned_client_version("@anthropic-ai/claude-code")};
}

// Claude Code itself reads what was written, the user's servers beside them. It runs in a
// network namespace of its own (no interface but a downed loopback), with a bare environment
// (no proxy, no CLAUDE_CONFIG_DIR) on the throwaway home, its telemetry and updater switched
// off: nothing it does can leave the machine. Skipped only where the fixture was not installed
// or no namespace can be had; once it runs, its exit and its answers are checked.
TEST_F(ClaudeMcp, ClaudeCodeItselfListsTheServers) {
    const auto claude = pinned_claude_code();
    if (claude.version && !fs::exists(claude.program.parent_path().parent_path() / "claude-code"))
        GTEST_SKIP() << "Claude Code is not installed (npm ci in tests/fixtures/mcp-clients)";
    ASSERT_TRUE(fs::exists(claude.program)) << claude.program << " is missing from the installed fixture";
    if (!test::network_namespace_available())
        GTEST_SKIP() << "no network namespace can be had here (unshare -rn): Claude Code is not run, so that it "
                        "cannot reach the network";
    set_up_claude(R"({
  "numStartups": 2,
  "mcpServers": {
    "mine": {"command": "my-own-server", "args": ["--flag"]}
  }
})");
    ASSERT_TRUE(upsert_claude_code_mcp_server(
        "files \"v2\"", Json::parse(R"({"command":"missing-mcp-command","args":["-y","fs"],"env":{"A":"b c"}})")));
    ASSERT_TRUE(upsert_claude_code_mcp_server(
        "web", Json::parse(R"({"type":"http","url":"http://127.0.0.1:9/mcp","headers":{"X":"y"}})")));
    const auto run = [&](const std::string& args) {
        return test::run_pinned_client_offline(home.path(), claude.program, args,
                                               "DISABLE_TELEMETRY=1 DISABLE_ERROR_REPORTING=1 DISABLE_AUTOUPDATER=1"
                                               " CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1");
    };
    if (claude.version) {
        const auto [status, out] = run("--version");
        ASSERT_EQ(status, 0) << out;
        EXPECT_TRUE(out.starts_with(*claude.version + " ")) << "not the pinned Claude Code: " << out;
    }
    const auto [listed, list] = run("mcp list");
    ASSERT_EQ(listed, 0) << list;
    EXPECT_NE(list.find("mine: my-own-server --flag"), std::string::npos) << list;
    EXPECT_NE(list.find("files \"v2\": missing-mcp-command -y fs"), std::string::npos) << list;
    EXPECT_NE(list.find("web: http://127.0.0.1:9/mcp (HTTP)"), std::string::npos) << list;
    // What the listing leaves out: the stdio server's environment and the HTTP server's headers.
    const auto [got_files, files] = run("mcp get " + test::pinned_sh_quote("files \"v2\""));
    ASSERT_EQ(got_files, 0) << files;
    EXPECT_NE(files.find("Type: stdio"), std::string::npos) << files;
    EXPECT_NE(files.find("A=b c"), std::string::npos) << files;
    const auto [got_web, web] = run("mcp get web");
    ASSERT_EQ(got_web, 0) << web;
    EXPECT_NE(web.find("Type: http"), std::string::npos) << web;
    EXPECT_NE(web.find("X: y"), std::string::npos) << web;
}
#endif

} // namespace
} // namespace quvix::clients::claude
