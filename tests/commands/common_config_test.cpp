#include "commands/common_config.h"

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/command_registry.h"
#include "app/events.h"
#include "database/dao/settings.h"
#include "database/database.h"
#include "store/app_state.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

TEST(CommonConfigSnippet, ValidationByAppTextAndLanguage) {
    using commands::validate_common_config_snippet;
    const std::optional<std::string> zh;
    // Blank snippets and unchecked app texts are never parsed.
    EXPECT_EQ(validate_common_config_snippet("codex", " \n\t ", zh), std::nullopt);
    EXPECT_EQ(validate_common_config_snippet("claude-desktop", "not { json = or toml", zh), std::nullopt);
    EXPECT_EQ(validate_common_config_snippet("Claude", "{bad", zh), std::nullopt);
    // Any single JSON value passes.
    for (const char* ok : {"[1, 2]", "\"s\"", "3", "null", " {\"a\": {}} \n"})
        EXPECT_EQ(validate_common_config_snippet("claude", ok, zh), std::nullopt) << ok;
    EXPECT_EQ(validate_common_config_snippet("codex", "[mcp_servers.x]\ncommand = \"npx\"\n", zh), std::nullopt);

    struct Case {
        const char* app;
        const char* snippet;
        std::optional<std::string> language;
        const char* prefix;
    };
    const Case bad[] = {
        {"claude", "{\"a\": 1} word", std::nullopt, "无效的 JSON 格式: "},
        {"omo-slim", "{", std::string("en"), "Invalid JSON format: "},
        {"gemini", "{", std::string("ja"), "JSON形式が無効です: "},
        {"codex", "a = ", std::string("ko"), "잘못된 TOML 형식: "},
        {"codex", "[x", std::string("ru"), "Неверный формат TOML: "},
        {"omo", "nope", std::string("tr"), "Geçersiz JSON biçimi: "},
        {"claude", "{", std::string("EN"), "无效的 JSON 格式: "},
        {"claude", "{", std::string("zh-TW"), "无效的 JSON 格式: "},
    };
    for (const auto& c : bad) {
        auto message = validate_common_config_snippet(c.app, c.snippet, c.language);
        ASSERT_TRUE(message.has_value()) << c.app << " " << c.snippet;
        EXPECT_TRUE(message->starts_with(c.prefix)) << *message;
        EXPECT_GT(message->size(), std::string_view(c.prefix).size()) << "the parser's description is missing";
    }
}

TEST(CommonConfigSnippet, ClaudeCommandsStoreClearAndRead) {
    test::TempHome home;
    auto db = database::open_main_database(home.data_dir());
    ASSERT_TRUE(db.has_value()) << db.error().display();
    NullEventSink events;
    Application app{events, 2, 2};
    app.manage(std::make_shared<store::AppState>(store::AppState{*db}));
    CommandTable table = build_command_table();

    EXPECT_EQ(test::call_command(table, app, "get_claude_common_config_snippet", Json::object()),
              std::make_pair(true, Json(nullptr)));
    // Kept byte for byte, surrounding white space included.
    const std::string snippet = "  {\"env\": {\"X\": \"1\"}}\n";
    EXPECT_EQ(test::call_command(table, app, "set_claude_common_config_snippet", Json{{"snippet", snippet}}),
              std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(test::call_command(table, app, "get_common_config_snippet", Json{{"appType", "claude"}}).second,
              Json(snippet));

    // A bad snippet changes nothing.
    auto [ok, message] = test::call_command(table, app, "set_claude_common_config_snippet", Json{{"snippet", "{"}});
    EXPECT_FALSE(ok);
    EXPECT_TRUE(message.get<std::string>().starts_with("无效的 JSON 格式: ")) << message.dump();
    EXPECT_EQ(test::call_command(table, app, "get_claude_common_config_snippet", Json::object()).second, Json(snippet));

    // Clearing removes the snippet and sets the flag that stops automatic derivation.
    EXPECT_TRUE(test::call_command(table, app, "set_claude_common_config_snippet", Json{{"snippet", " \n"}}).first);
    EXPECT_EQ(test::call_command(table, app, "get_claude_common_config_snippet", Json::object()).second, Json(nullptr));
    auto cleared = database::dao::is_common_config_cleared(**db, "claude");
    ASSERT_TRUE(cleared.has_value());
    EXPECT_TRUE(*cleared);
    EXPECT_TRUE(test::call_command(table, app, "set_claude_common_config_snippet", Json{{"snippet", "[]"}}).first);
    EXPECT_FALSE(*database::dao::is_common_config_cleared(**db, "claude"));
}

} // namespace
} // namespace quvix
