#include "clients/claude/claude_mcp_commands.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

class ClaudeMcpCommands : public ::testing::Test {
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

TEST_F(ClaudeMcpCommands, ReadAndStatusReportTheFileAsItIs) {
    EXPECT_EQ(call("read_claude_mcp_config"), std::make_pair(true, Json(nullptr)));
    auto status = call("get_claude_mcp_status");
    ASSERT_TRUE(status.first);
    EXPECT_EQ(status.second["userConfigExists"], false);
    EXPECT_EQ(status.second["serverCount"], 0);
    EXPECT_EQ(status.second["userConfigPath"], file().string());

    test::write_text(file(), "{not json");
    EXPECT_EQ(call("read_claude_mcp_config"), std::make_pair(true, Json("{not json")));
    auto broken = call("get_claude_mcp_status");
    EXPECT_FALSE(broken.first);
    EXPECT_TRUE(broken.second.get<std::string>().starts_with("JSON 解析错误: ")) << broken.second;

    test::write_text(file(), R"({"mcpServers": [1, 2]})");
    EXPECT_EQ(call("get_claude_mcp_status").second["serverCount"], 0);
    EXPECT_EQ(call("get_claude_mcp_status").second["userConfigExists"], true);
}

TEST_F(ClaudeMcpCommands, UpsertAndDeleteOneEntryAsGiven) {
    struct Case {
        Json args;
        const char* error;
    };
    const Case refused[] = {
        {Json{{"id", "   "}, {"spec", {{"command", "npx"}}}}, "无效输入: MCP 服务器 ID 不能为空"},
        {Json{{"id", "a"}, {"spec", {{"type", "streamable-http"}, {"url", "https://x"}}}},
         "MCP 校验失败: MCP 服务器 type 必须是 'stdio'、'http' 或 'sse'（或省略表示 stdio）"},
        {Json{{"id", "a"}, {"spec", "npx"}}, "MCP 校验失败: MCP 服务器定义必须为 JSON 对象"},
        {Json{{"id", "a"}, {"spec", {{"type", "stdio"}, {"command", ""}}}},
         "MCP 校验失败: stdio 类型的 MCP 服务器缺少 command 字段"},
        {Json{{"id", "a"}, {"spec", {{"type", "http"}}}}, "MCP 校验失败: http 类型的 MCP 服务器缺少 url 字段"},
        {Json{{"id", "a"}, {"spec", {{"type", "sse"}, {"url", ""}}}},
         "MCP 校验失败: sse 类型的 MCP 服务器缺少 url 字段"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(call("upsert_claude_mcp_server", c.args), std::make_pair(false, Json(c.error)));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(call("upsert_claude_mcp_server", Json{{"id", "a"}}).first); // missing spec

    const Json npx = {{"command", "npx"}, {"args", {"-y", "pkg"}}};
    EXPECT_EQ(call("upsert_claude_mcp_server", Json{{"id", "a"}, {"spec", npx}}), std::make_pair(true, Json(true)));
    EXPECT_EQ(call("upsert_claude_mcp_server", Json{{"id", "a"}, {"spec", npx}}), std::make_pair(true, Json(false)));
    EXPECT_EQ(Json::parse(test::read_text(file()))["mcpServers"]["a"], npx); // stored as given, never wrapped

    const std::string before = test::read_text(file());
    EXPECT_EQ(call("delete_claude_mcp_server", Json{{"id", "b"}}), std::make_pair(true, Json(false)));
    EXPECT_EQ(test::read_text(file()), before);
    EXPECT_EQ(call("delete_claude_mcp_server", Json{{"id", "a"}}), std::make_pair(true, Json(true)));
    EXPECT_EQ(Json::parse(test::read_text(file()))["mcpServers"], Json::object());
    EXPECT_EQ(call("delete_claude_mcp_server", Json{{"id", " "}}),
              std::make_pair(false, Json("无效输入: MCP 服务器 ID 不能为空")));
}

TEST_F(ClaudeMcpCommands, ValidateCommandLooksUpPathsAndPath) {
    const fs::path bin = home.path() / "bin";
    fs::create_directories(bin);
    test::write_text(bin / "my-mcp", "#!/bin/sh\n");
    home.env().set("PATH", bin.string());
    EXPECT_EQ(call("validate_mcp_command", Json{{"cmd", "my-mcp"}}), std::make_pair(true, Json(true)));
    EXPECT_EQ(call("validate_mcp_command", Json{{"cmd", "missing-mcp"}}), std::make_pair(true, Json(false)));
    EXPECT_EQ(call("validate_mcp_command", Json{{"cmd", "  "}}), std::make_pair(true, Json(false)));
    EXPECT_EQ(call("validate_mcp_command", Json{{"cmd", bin.string()}}),
              std::make_pair(true, Json(true))); // a directory counts

    // The extensions of PATHEXT (by default .COM;.EXE;.BAT;.CMD) are tried after the bare
    // name, as written and in lower case.
    test::write_text(bin / "node.exe", "");
    test::write_text(bin / "tool.Cmd", "");
    home.env().unset("PATHEXT");
    EXPECT_EQ(call("validate_mcp_command", Json{{"cmd", "node"}}), std::make_pair(true, Json(true)));
    EXPECT_EQ(call("validate_mcp_command", Json{{"cmd", "tool"}}), std::make_pair(true, Json(false)));
    home.env().set("PATHEXT", ".EXE;.Cmd");
    EXPECT_EQ(call("validate_mcp_command", Json{{"cmd", "tool"}}), std::make_pair(true, Json(true)));
    home.env().set("PATHEXT", ".EXE; .Cmd"); // split at ";" only: the blank belongs to the extension
    EXPECT_EQ(call("validate_mcp_command", Json{{"cmd", "tool"}}), std::make_pair(true, Json(false)));
    home.env().set("PATHEXT", ".BAT");
    EXPECT_EQ(call("validate_mcp_command", Json{{"cmd", "node"}}), std::make_pair(true, Json(false)));
}

} // namespace
} // namespace quvix
