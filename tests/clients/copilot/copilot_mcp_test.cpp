// The Copilot CLI's mcp-config.json and the application's copilot-mcp-options.json.

#include "clients/copilot/copilot_mcp.h"

#include <gtest/gtest.h>

#include "clients/copilot/copilot_files.h"
#include "database/dao/mcp_servers.h"
#include "support/temp_home.h"

namespace quvix::clients::copilot {
namespace {

namespace dao = database::dao;

Result<CopilotMcpTexts> copilot_plan(const char* config, const char* options, McpWriteMode mode,
                                     const char* spec = nullptr) {
    std::optional<std::string> c, o;
    if (config) c = config;
    if (options) o = options;
    std::optional<Json> s;
    if (spec) s = parse_json(spec).value();
    return plan_copilot_mcp_texts("/h/.copilot/mcp-config.json", c, "/d/copilot-mcp-options.json", o, "s", mode, s);
}

TEST(CopilotMcpWrite, EntriesInTheCopilotForm) {
    struct Case {
        const char* spec;
        const char* entry;
    };
    for (const Case c : {
             Case{R"({"type":"stdio","command":"npx","args":["a"]})",
                  R"({"type":"local","command":"npx","args":["a"],"tools":["*"]})"},
             Case{R"({"command":"npx"})", R"({"command":"npx","type":"local","args":[],"tools":["*"]})"},
             Case{R"({"type":"http","url":"u","headers":{"A":"b"},"timeout":9,"note":1})",
                  R"({"type":"http","url":"u","headers":{"A":"b"},"tools":["*"]})"},
         }) {
        auto texts = copilot_plan(nullptr, nullptr, McpWriteMode::Enable, c.spec);
        ASSERT_TRUE(texts) << texts.error().display();
        EXPECT_EQ(parse_json(texts->config).value()["mcpServers"]["s"].dump(), c.entry);
        EXPECT_FALSE(texts->options);
    }
}

// Switched off, the entry leaves mcp-config.json and its tools and timeout wait in the
// options file; switched on again, they come back.
TEST(CopilotMcpWrite, ToolsAndTimeoutSurviveBeingSwitchedOff) {
    const char* config =
        R"({"mcpServers":{"s":{"type":"local","command":"x","args":[],"tools":["read"],"timeout":5}}})";
    auto off = copilot_plan(config, nullptr, McpWriteMode::Disable);
    ASSERT_TRUE(off);
    EXPECT_EQ(parse_json(off->config).value()["mcpServers"].dump(), "{}");
    ASSERT_TRUE(off->options);
    EXPECT_EQ(*off->options, "{\n  \"s\": {\n    \"tools\": [\n      \"read\"\n    ],\n    \"timeout\": 5\n  }\n}");

    auto on = copilot_plan(off->config.c_str(), off->options->c_str(), McpWriteMode::Enable, R"({"command":"y"})");
    ASSERT_TRUE(on);
    EXPECT_EQ(parse_json(on->config).value()["mcpServers"]["s"].dump(),
              R"({"tools":["read"],"timeout":5,"command":"y","type":"local","args":[]})");
    EXPECT_EQ(on->options, std::optional<std::string>("{}"));

    // Nothing to keep and nothing saved: the options file is not written at all; with options
    // saved before, they go, as the entry switched off now had none.
    auto plain = copilot_plan(R"({"mcpServers":{"s":{"command":"x"}}})", nullptr, McpWriteMode::Disable);
    EXPECT_FALSE(plain->options);
    auto stale =
        copilot_plan(R"({"mcpServers":{"s":{"command":"x"}}})", R"({"s":{"timeout":1},"t":{}})", McpWriteMode::Disable);
    EXPECT_EQ(stale->options, std::optional<std::string>("{\n  \"t\": {}\n}"));
    // An entry still in the file wins over saved options, which are dropped (removing `command`
    // moves the last key into its place).
    auto both = copilot_plan(R"({"mcpServers":{"s":{"command":"x","tools":["mine"],"timeout":2}}})",
                             R"({"s":{"tools":["saved"],"timeout":9}})", McpWriteMode::Enable, R"({"command":"y"})");
    ASSERT_TRUE(both) << both.error().display();
    EXPECT_EQ(parse_json(both->config).value()["mcpServers"]["s"].dump(),
              R"({"timeout":2,"tools":["mine"],"command":"y","type":"local","args":[]})");
    EXPECT_EQ(both->options, std::optional<std::string>("{}"));
    // Remove takes both; a JSON array in the options file refuses every write.
    auto removed = copilot_plan(nullptr, R"({"s":{"tools":[]},"t":{}})", McpWriteMode::Remove);
    EXPECT_EQ(removed->options, std::optional<std::string>("{\n  \"t\": {}\n}"));
    auto refused = copilot_plan(nullptr, "[]", McpWriteMode::Remove);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "配置错误: Invalid GitHub Copilot CLI MCP options file /d/copilot-mcp-options.json");
}

TEST(CopilotMcpWrite, TheCliReadsJson5AndBlankFiles) {
    auto texts = copilot_plan("{mcpServers: {keep: {command: 'k',},},}", nullptr, McpWriteMode::Remove);
    ASSERT_TRUE(texts) << texts.error().display();
    EXPECT_EQ(parse_json(texts->config).value()["mcpServers"].dump(), R"({"keep":{"command":"k"}})");
    EXPECT_TRUE(copilot_plan("   ", nullptr, McpWriteMode::Remove));
    EXPECT_EQ(copilot_plan(R"({"mcpServers":[]})", nullptr, McpWriteMode::Remove).error().display(),
              "配置错误: Invalid GitHub Copilot CLI mcpServers object");
}

TEST(CopilotMcpImport, TranslatesTypesAndReadsTheDisabledList) {
    test::TempHome home;
    home.env().unset("COPILOT_HOME");
    auto db = database::open_main_database(home.data_dir()).value();
    test::write_text(get_copilot_settings_path(), R"({"disabledMcpServers":["off"]})");
    test::write_text(get_copilot_mcp_config_path(), R"({"mcpServers":{
      "loc": {"type": "local", "command": "npx", "args": [], "tools": ["*"], "timeout": 3},
      "web": {"type": "streamableHttp", "url": "https://w", "headers": {"Authorization": "Bearer ${T}"}},
      "off": {"url": "https://o"},
      "odd": {"type": "Local", "command": "x"}
    }})");
    auto imported = import_copilot_mcp_servers(*db);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().display(), "无效输入: Imported 3 GitHub Copilot CLI MCP servers; skipped 'odd': invalid "
                                          "transport configuration. Native configurations were preserved.");
    auto all = dao::query_all_mcp_servers(*db).value();
    std::map<std::string, McpServer> by_id(all.begin(), all.end());
    EXPECT_EQ(by_id.at("loc").server.dump(), R"({"type":"stdio","command":"npx","args":[]})");
    EXPECT_EQ(by_id.at("web").server["type"], "http");
    EXPECT_TRUE(by_id.at("web").apps.copilot);
    EXPECT_FALSE(by_id.at("off").apps.copilot);

    // A settings.json that does not parse disables nothing: the stored server is switched on.
    test::write_text(get_copilot_settings_path(), "{not json");
    test::write_text(get_copilot_mcp_config_path(), R"({"mcpServers":{"off":{"url":"https://o"}}})");
    ASSERT_TRUE(import_copilot_mcp_servers(*db));
    all = dao::query_all_mcp_servers(*db).value();
    by_id = std::map<std::string, McpServer>(all.begin(), all.end());
    EXPECT_TRUE(by_id.at("off").apps.copilot);

    // Listed as disabled again: the matching stored server has its flag cleared, nothing added.
    test::write_text(get_copilot_settings_path(), R"({"disabledMcpServers":["off"]})");
    EXPECT_EQ(import_copilot_mcp_servers(*db).value(), 0u);
    all = dao::query_all_mcp_servers(*db).value();
    by_id = std::map<std::string, McpServer>(all.begin(), all.end());
    EXPECT_FALSE(by_id.at("off").apps.copilot);
}

// The options file is written before mcp-config.json; when that second write fails, the saved
// options are put back as they were, so the server's tools are not lost.
TEST(CopilotMcpSync, AFailedConfigWriteRestoresTheOptionsFile) {
    test::TempHome home;
    const auto blocker = home.path() / "not-a-dir";
    test::write_text(blocker, "x");
    home.env().set("COPILOT_HOME", blocker.string());
    const std::string saved = R"({"s":{"tools":["read"]}})";
    test::write_text(get_copilot_mcp_options_path(), saved);
    EXPECT_FALSE(sync_copilot_mcp_server("s", parse_json(R"({"command":"x"})").value()));
    EXPECT_EQ(test::read_text(get_copilot_mcp_options_path()), saved);
}

} // namespace
} // namespace quvix::clients::copilot
