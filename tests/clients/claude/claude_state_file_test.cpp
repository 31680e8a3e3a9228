#include "clients/claude/claude_state_file.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/claude/mcp.h"
#include "config/paths.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix::clients::claude {
namespace {

namespace fs = std::filesystem;

// What Claude Code leaves in its state file: its own spacing, project history, numbers
// whose spelling must survive, text outside ASCII.
constexpr const char* kStateFixture = R"({
	"numStartups": 42,
	"tipsHistory": {"memory-command": 3, "theme-command": 7},
	"projects": {
		"/home/me/src/app": {"allowedTools": [], "lastCost": 0.10, "lastDuration": 1.5e3, "名前": "ü"}
	},
	"mcpServers": {
		"memory": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-memory"]}
	},
	"userID": "abc"
}
)";

class ClaudeStateFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        app.manage(std::make_shared<app::AppState>(app::AppState{}));
    }
    fs::path file() const { return home.path() / ".claude.json"; }
    std::pair<bool, Json> call(const std::string& name, Json args = Json::object()) {
        return test::call_command(table, app, name, args);
    }

    test::TempHome home;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
};

TEST_F(ClaudeStateFile, OnboardingFlagIsEditedInPlace) {
    // Nothing to clear: no file is created.
    EXPECT_EQ(call("clear_claude_onboarding_skip"), std::make_pair(true, Json(false)));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(call("apply_claude_onboarding_skip"), std::make_pair(true, Json(true)));
    EXPECT_EQ(Json::parse(test::read_text(file())), Json({{"hasCompletedOnboarding", true}}));

    test::write_text(file(), kStateFixture);
    EXPECT_EQ(call("apply_claude_onboarding_skip"), std::make_pair(true, Json(true)));
    const std::string applied = test::read_text(file());
    // Everything Claude Code wrote stays byte for byte; only the flag is added.
    const std::string original(kStateFixture);
    ASSERT_TRUE(applied.starts_with(original.substr(0, original.rfind('\n', original.size() - 3))));
    EXPECT_NE(applied.find("\"lastCost\": 0.10, \"lastDuration\": 1.5e3"), std::string::npos);
    EXPECT_EQ(Json::parse(applied)["hasCompletedOnboarding"], true);
    EXPECT_EQ(call("apply_claude_onboarding_skip"), std::make_pair(true, Json(false)));
    EXPECT_EQ(test::read_text(file()), applied);

    EXPECT_EQ(call("clear_claude_onboarding_skip"), std::make_pair(true, Json(true)));
    const std::string cleared = test::read_text(file());
    EXPECT_TRUE(cleared.starts_with(original.substr(0, original.rfind('\n', original.size() - 3))));
    EXPECT_EQ(Json::parse(cleared), Json::parse(original));
    EXPECT_EQ(call("clear_claude_onboarding_skip"), std::make_pair(true, Json(false)));
}

TEST_F(ClaudeStateFile, BrokenFilesAreReportedAndKept) {
    struct Case {
        const char* text;
        const char* error_part;
    };
    const Case cases[] = {
        {"[1, 2]", "~/.claude.json 根必须是对象"}, {"{\"a\": ", ".claude.json"}, {"{\"a\": \"\xff\"}", ".claude.json"}};
    for (const auto& c : cases) {
        test::write_text(file(), c.text);
        for (const char* command : {"apply_claude_onboarding_skip", "clear_claude_onboarding_skip"}) {
            auto answer = call(command);
            EXPECT_FALSE(answer.first) << command << " " << c.text;
            EXPECT_NE(answer.second.get<std::string>().find(c.error_part), std::string::npos) << answer.second;
            EXPECT_EQ(test::read_text(file()), c.text);
        }
    }
}

// The entry the MCP sync writes for a server: one of the application's records gives its
// `server` object without the record's own keys; Node-style launchers are wrapped in `cmd /c`
// where asked (a Windows host, outside a WSL share).
TEST(ClaudeMcpEntry, RecordsLoseTheirOwnKeysAndLaunchersAreWrapped) {
    struct Case {
        const char* spec;
        bool wrap;
        const char* entry;
    };
    const Case cases[] = {
        {R"({"id":"fs","name":"Files","enabled":true,"tags":["x"],"server":{"command":"C:\\Program Files\\nodejs\\npx.cmd","args":["-y","@modelcontextprotocol/server-filesystem"]}})",
         true,
         R"({"command":"cmd","args":["/c","C:\\Program Files\\nodejs\\npx.cmd","-y","@modelcontextprotocol/server-filesystem"]})"},
        {R"({"type":"http","url":"https://mcp.example","command":"npx"})", true,
         R"({"type":"http","url":"https://mcp.example","command":"npx"})"},
        {R"({"command":"Cmd","args":["/c","npx"]})", true, R"({"command":"Cmd","args":["/c","npx"]})"},
        {R"({"type":"STDIO","command":"node"})", true, R"({"type":"STDIO","command":"node"})"},
        {R"({"command":"/usr/local/bin/BUN"})", true, R"({"command":"cmd","args":["/c","/usr/local/bin/BUN"]})"},
        {R"({"command":"npx","description":"d"})", false, R"({"command":"npx"})"},
    };
    for (const auto& c : cases) {
        auto entry = claude_mcp_entry("s", Json::parse(c.spec), c.wrap);
        ASSERT_TRUE(entry) << c.spec << ": " << entry.error().display();
        EXPECT_EQ(*entry, Json::parse(c.entry)) << c.spec;
    }
    auto refused = claude_mcp_entry("bad", Json{{"server", "npx"}}, true);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), AppError::mcp_validation("MCP 服务器 'bad' server 字段不是对象").display());
}

TEST_F(ClaudeStateFile, UpsertChecksTheSpecAndWritesOnlyChanges) {
    struct Case {
        const char* id;
        Json spec;
        const char* error;
    };
    const Case cases[] = {
        {"  ", Json{{"command", "x"}}, "MCP 服务器 ID 不能为空"},
        {"a", Json::array(), "MCP 服务器定义必须为 JSON 对象"},
        {"a", Json{{"type", "sse"}, {"url", ""}}, "sse 类型的 MCP 服务器缺少 url 字段"},
        {"a", Json{{"type", "http"}}, "http 类型的 MCP 服务器缺少 url 字段"},
        {"a", Json{{"type", 3}}, "stdio 类型的 MCP 服务器缺少 command 字段"},
        {"a", Json{{"type", "streamable-http"}, {"url", "u"}},
         "MCP 服务器 type 必须是 'stdio'、'http' 或 'sse'（或省略表示 stdio）"},
    };
    for (const auto& c : cases) {
        auto r = upsert_claude_mcp_server_in_file(c.id, c.spec);
        ASSERT_FALSE(r.has_value()) << c.error;
        EXPECT_NE(r.error().display().find(c.error), std::string::npos) << r.error().display();
    }
    EXPECT_FALSE(fs::exists(file()));

    test::write_text(file(), kStateFixture);
    const Json memory = Json::parse(kStateFixture)["mcpServers"]["memory"];
    EXPECT_EQ(upsert_claude_mcp_server_in_file("memory", memory), false);
    EXPECT_EQ(test::read_text(file()), kStateFixture);
    const Json npx = {{"command", "npx"}, {"args", {"-y", "pkg"}}};
    EXPECT_EQ(upsert_claude_mcp_server_in_file("new", npx), true);
    EXPECT_EQ(Json::parse(test::read_text(file()))["mcpServers"]["new"], npx); // set as given, never wrapped
    EXPECT_NE(test::read_text(file()).find("\"lastCost\": 0.10"), std::string::npos);

    test::write_text(file(), R"({"mcpServers": []})");
    EXPECT_EQ(upsert_claude_mcp_server_in_file("new", npx), false);
    EXPECT_EQ(test::read_text(file()), R"({"mcpServers": []})");
}

TEST(ClaudeCommandLookup, PathsAndPathextCandidates) {
    test::TempDir dir;
    test::write_text(dir.path() / "bin" / "node.EXE", "");
    test::write_text(dir.path() / "bin" / "plain", "");
    fs::create_directories(dir.path() / "bin" / "folder");
    test::ScopedEnv env;
    const char sep = fs::path::preferred_separator == '\\' ? ';' : ':';
    env.set("PATH", (dir.path() / "missing").string() + sep + (dir.path() / "bin").string());
    env.set("PATHEXT", ".com;.exe");
    EXPECT_TRUE(command_exists_on_path("node"));
    EXPECT_TRUE(command_exists_on_path("plain"));
    EXPECT_FALSE(command_exists_on_path("folder")); // not a regular file
    EXPECT_FALSE(command_exists_on_path("deno"));
    EXPECT_FALSE(command_exists_on_path("  "));
    // With a path part only that path counts, whatever kind of entry it is.
    EXPECT_TRUE(command_exists_on_path((dir.path() / "bin" / "folder").string()));
    EXPECT_FALSE(command_exists_on_path("./tools/run"));
    env.unset("PATH");
    EXPECT_FALSE(command_exists_on_path("node"));
}

TEST(ClaudeCodeLocations, DefaultAndExplicitLayouts) {
    test::TempDir dir;
    const ClaudeCodeLocation home{ClaudeCodeLocation::Kind::Home, dir.path()};
    const ClaudeCodeLocation custom{ClaudeCodeLocation::Kind::ExplicitDir, dir.path() / "cc"};
    EXPECT_EQ(get_claude_config_dir(home), dir.path() / ".claude");
    EXPECT_EQ(get_claude_credentials_path(custom), dir.path() / "cc" / ".credentials.json");
    EXPECT_EQ(get_claude_json_path(custom), dir.path() / "cc" / ".claude.json");
    test::write_text(dir.path() / ".claude" / ".config.json", "");
    EXPECT_EQ(get_claude_json_path(home), dir.path() / ".claude.json"); // empty: not taken
    test::write_text(dir.path() / ".claude" / ".config.json", "{}");
    EXPECT_EQ(get_claude_json_path(home), dir.path() / ".claude" / ".config.json");
}

} // namespace
} // namespace quvix::clients::claude
