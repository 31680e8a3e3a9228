/*
 * Checks the shared config snippet kept per client app text, from the bare validator up to the
 * commands that store, clear, read and extract it. The validator is called directly with an app
 * text, a snippet and a language, while the other tests run commands by name through a command
 * table and compare a success flag and a JSON result. What one command stores is read back through
 * another command, or through the database functions when a command cannot show it. Steps inside a
 * test build on the rows and flags left by earlier steps, so their order matters; the command
 * tests each start from their own temporary home.
 */
#include "commands/common_config.h"
#include "services/common_config_snippet.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/kimi/config_document.h"
#include "clients/kimi/kimi_test_support.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "database/database.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

TEST(CommonConfigSnippet, ValidationByAppTextAndLanguage) {
    using services::validate_common_config_snippet;
    // No language chosen; messages then come out in Chinese, as the first row of the table below
    // expects.
    const std::optional<std::string> zh;
    // Blank snippets and unchecked app texts are never parsed.
    EXPECT_EQ(validate_common_config_snippet("codex", " \n\t ", zh), std::nullopt);
    // Both characters take several bytes in UTF-8, so a blank check working byte by byte on ASCII
    // would miss them and the text would fail as JSON.
    EXPECT_EQ(validate_common_config_snippet("claude", "\u3000\u00a0\n", zh), std::nullopt); // Unicode white space
    EXPECT_EQ(validate_common_config_snippet("claude-desktop", "not { json = or toml", zh), std::nullopt);
    // App texts match by exact case: "Claude" is unchecked, so broken JSON passes here, while "{"
    // under "claude" is rejected below.
    EXPECT_EQ(validate_common_config_snippet("Claude", "{bad", zh), std::nullopt);
    // Any single JSON value passes.
    for (const char* ok : {"[1, 2]", "\"s\"", "3", "null", " {\"a\": {}} \n"})
        EXPECT_EQ(validate_common_config_snippet("claude", ok, zh), std::nullopt) << ok;
    // This text is not valid JSON, so it passes only if codex goes to the TOML parser.
    EXPECT_EQ(validate_common_config_snippet("codex", "[mcp_servers.x]\ncommand = \"npx\"\n", zh), std::nullopt);

    struct Case {
        const char* app;
        const char* snippet;
        std::optional<std::string> language;
        const char* prefix;
    };
    // The app text picks the JSON or TOML wording and the language picks the translation. "EN" and
    // "zh-TW" get the same Chinese text as no language, so "EN" is not folded to "en". The first
    // row shows that text after a complete JSON value is an error.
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
        // Fatal, because the following checks dereference the optional.
        ASSERT_TRUE(message.has_value()) << c.app << " " << c.snippet;
        EXPECT_TRUE(message->starts_with(c.prefix)) << *message;
        // Both sizes count bytes, so the comparison also holds for the prefixes that are not
        // ASCII.
        EXPECT_GT(message->size(), std::string_view(c.prefix).size()) << "the parser's description is missing";
    }
    // The JSON parser's description says where it stopped.
    auto where = validate_common_config_snippet("claude", "{\"a\": 1}\n word", zh);
    ASSERT_TRUE(where.has_value());
    EXPECT_NE(where->find(" at line 2 column "), std::string::npos) << *where;
}

TEST(CommonConfigSnippet, ClaudeCommandsStoreClearAndRead) {
    test::TempHome home;
    auto db = database::open_main_database(home.data_dir());
    ASSERT_TRUE(db.has_value()) << db.error().display();
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    // The state carrying the database is handed over before the first command runs.
    app.manage(std::make_shared<app::AppState>(app::AppState{*db}));
    app::CommandTable table = assembly::build_command_table();

    // A snippet that was never stored reads as a successful null, not as an error or an empty
    // string.
    EXPECT_EQ(test::call_command(table, app, "get_claude_common_config_snippet", Json::object()),
              std::make_pair(true, Json(nullptr)));
    // Kept byte for byte, surrounding white space included.
    const std::string snippet = "  {\"env\": {\"X\": \"1\"}}\n";
    EXPECT_EQ(test::call_command(table, app, "set_claude_common_config_snippet", Json{{"snippet", snippet}}),
              std::make_pair(true, Json(nullptr)));
    // The general getter sees what the Claude setter wrote, so both commands work on the same
    // stored snippet.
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
    // Read from the database because the getter answers null both for a cleared snippet and for
    // one never set.
    auto cleared = database::dao::is_common_config_cleared(**db, "claude");
    ASSERT_TRUE(cleared.has_value());
    EXPECT_TRUE(*cleared);
    // Storing a snippet that is not blank lowers the flag again; "[]" is enough, since the JSON
    // need not be an object.
    EXPECT_TRUE(test::call_command(table, app, "set_claude_common_config_snippet", Json{{"snippet", "[]"}}).first);
    EXPECT_FALSE(*database::dao::is_common_config_cleared(**db, "claude"));
}

// The commands against a fresh home and database.
class CommonConfigCommands : public ::testing::Test {
  protected:
    // Runs after the members are built, so the temporary home exists before settings are reloaded
    // and the database is opened. A fatal failure here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        db = *opened;
        app.manage(std::make_shared<app::AppState>(app::AppState{db}));
    }

    // The first value tells whether the command succeeded; the second is its result or, on
    // failure, its error message.
    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(table, app, name, std::move(args));
    }
    Json snippet_of(const std::string& app_text) {
        return call("get_common_config_snippet", Json{{"appType", app_text}}).second;
    }
    // The id doubles as the name. A failed assertion leaves only this helper, and the calling test
    // carries on.
    void add_provider(const std::string& app_key, const std::string& id, const Json& settings,
                      std::optional<std::string> category = std::nullopt) {
        database::dao::Provider p;
        p.id = id;
        p.name = id;
        p.settingsConfig = settings;
        p.category = std::move(category);
        ASSERT_TRUE(
            database::dao::upsert_provider_row(*db, app_key, p, database::dao::ReplaceEndpoints::No).has_value());
    }
    // Only builds the path; the directory is not created, so its existence shows that a command
    // wrote there.
    std::filesystem::path opencode_dir() const { return home.path() / ".config" / "opencode"; }

    // Members are built in this order and destroyed in reverse: app is constructed with events and
    // must follow it, and home is released last, after the database handle.
    test::TempHome home;
    database::SharedDatabase db;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
};

TEST_F(CommonConfigCommands, SetStoresByAppTextAndValidatesByFormat) {
    // Blank: nothing parsed, the snippet removed and the cleared flag set.
    ASSERT_TRUE(call("set_common_config_snippet", Json{{"appType", "codex"}, {"snippet", "x = 1"}}).first);
    EXPECT_EQ(call("set_common_config_snippet", Json{{"appType", "codex"}, {"snippet", " \n\t"}}),
              std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(snippet_of("codex"), Json(nullptr));
    EXPECT_TRUE(*database::dao::is_common_config_cleared(*db, "codex"));

    // Invalid TOML for codex: the message, nothing stored, the flag as it was.
    auto [ok, message] = call("set_common_config_snippet", Json{{"appType", "codex"}, {"snippet", "[x"}});
    EXPECT_FALSE(ok);
    EXPECT_TRUE(message.get<std::string>().starts_with("无效的 TOML 格式: ")) << message;
    EXPECT_EQ(snippet_of("codex"), Json(nullptr));
    // Still set from the blank snippet above: only a snippet that is accepted lowers the flag, not
    // a rejected attempt.
    EXPECT_TRUE(*database::dao::is_common_config_cleared(*db, "codex"));

    // Unchecked app texts are stored as they come, under their own spelling.
    for (const char* app_text : {"grokbuild", "Claude", "claude-desktop"}) {
        ASSERT_TRUE(call("set_common_config_snippet", Json{{"appType", app_text}, {"snippet", " not = [json "}}).first)
            << app_text;
        EXPECT_EQ(snippet_of(app_text), Json(" not = [json ")) << app_text;
    }
    // "Claude" was stored just above, yet "claude" stays empty, so the two spellings do not share
    // a snippet.
    EXPECT_EQ(snippet_of("claude"), Json(nullptr));
}

TEST_F(CommonConfigCommands, OmoSnippetRewritesTheFileOfTheCurrentProvider) {
    // No current provider in the category: stored, no file written.
    ASSERT_EQ(call("set_common_config_snippet", Json{{"appType", "omo-slim"}, {"snippet", "{}"}}),
              std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(snippet_of("omo-slim"), Json("{}"));
    EXPECT_FALSE(std::filesystem::exists(opencode_dir()));

    // The provider is stored under the opencode app with category "omo"; that category ties it to
    // the snippet whose app text is "omo".
    add_provider("opencode", "omo-a", Json{{"agents", {{"oracle", {{"model", "m"}}}}}}, "omo");
    ASSERT_TRUE(database::dao::mark_provider_current_in_category(*db, "opencode", "omo-a", "omo").has_value());
    // "[1]" is valid JSON but not an object, so it is stored yet adds nothing to the file, which
    // holds just the provider's agents.
    ASSERT_TRUE(call("set_common_config_snippet", Json{{"appType", "omo"}, {"snippet", "[1]"}}).first);
    EXPECT_EQ(test::read_text(opencode_dir() / "oh-my-openagent.jsonc"),
              "{\n  \"agents\": {\n    \"oracle\": {\n      \"model\": \"m\"\n    }\n  }\n}");
    // A slim snippet was stored earlier, but setting the "omo" one leaves the slim file alone.
    EXPECT_FALSE(std::filesystem::exists(opencode_dir() / "oh-my-opencode-slim.jsonc"));

    // A failing OMO write is the command's error; the snippet stays stored.
    test::write_text(home.path() / ".omo" / "omo.jsonc", R"({"[opencode]": 1})");
    // The snippet is stored before the file is written and is not rolled back, so a failed call
    // can still have changed the database, unlike a snippet rejected by validation.
    auto [ok, message] = call("set_common_config_snippet", Json{{"appType", "omo"}, {"snippet", "[2]"}});
    EXPECT_FALSE(ok);
    EXPECT_TRUE(message.get<std::string>().starts_with("配置错误: OMO [opencode] section must be an object"))
        << message;
    EXPECT_EQ(snippet_of("omo"), Json("[2]"));
}

TEST_F(CommonConfigCommands, ExtractFromGivenSettingsOrTheCurrentProvider) {
    auto extract = [&](Json args) { return call("extract_common_config_snippet", std::move(args)); };
    // Settings arrive as JSON text and need no stored provider. "model" is dropped and
    // "permissions" stays, even though it is empty.
    EXPECT_EQ(extract(Json{{"appType", "claude"}, {"settingsConfig", R"({"model": "m", "permissions": {}})"}}),
              std::make_pair(true, Json("{\n  \"permissions\": {}\n}")));
    // Clients without an extractor, aliases included, give the empty text.
    for (const char* app_text : {"grokbuild", "oh-my-pi"})
        EXPECT_EQ(extract(Json{{"appType", app_text}, {"settingsConfig", "{}"}}), std::make_pair(true, Json("")))
            << app_text;

    auto [bad_ok, bad] = extract(Json{{"appType", "claude"}, {"settingsConfig", "{bad"}});
    EXPECT_FALSE(bad_ok);
    EXPECT_TRUE(bad.get<std::string>().starts_with("无效的 JSON 格式: ")) << bad;
    // An unknown client is an error, whereas a known one without an extractor succeeds with empty
    // text.
    EXPECT_FALSE(extract(Json{{"appType", "no-such-client"}}).first);

    // Blank or absent settings: the current provider.
    EXPECT_EQ(extract(Json{{"appType", "codex"}, {"settingsConfig", "  "}}),
              std::make_pair(false, Json("No current provider")));
    // The config is TOML text inside the JSON settings. Extraction drops the model line and the
    // final line break, leaving only sandbox_mode.
    add_provider("codex", "c1", Json{{"auth", Json::object()}, {"config", "model = \"x\"\nsandbox_mode = \"y\"\n"}});
    ASSERT_TRUE(database::dao::mark_provider_current(*db, "codex", "c1").has_value());
    EXPECT_EQ(extract(Json{{"appType", "codex"}}), std::make_pair(true, Json("sandbox_mode = \"y\"")));

    // In an additive client only the maker's managed group counts as current.
    add_provider("opencode", "o1", Json{{"options", {{"apiKey", "k"}, {"timeout", 1}}}});
    // Marking the row is not enough here: the next extract still finds no current provider. Its
    // null settings count as absent.
    ASSERT_TRUE(database::dao::mark_provider_current(*db, "opencode", "o1").has_value());
    EXPECT_EQ(extract(Json{{"appType", "opencode"}, {"settingsConfig", nullptr}}),
              std::make_pair(false, Json("No current provider")));
    auto group = database::dao::query_provider_by_id(*db, "o1", "opencode");
    // The outer result tells whether the query worked and the inner optional whether the row
    // exists; both are dereferenced below.
    ASSERT_TRUE(group && *group);
    (*group)->meta = database::dao::ProviderMeta{};
    (*group)->meta->providerType = "quvix_group";
    // Written back under the same id, so o1 gains the provider type while its settings stay; the
    // extract that failed above now succeeds.
    ASSERT_TRUE(
        database::dao::upsert_provider_row(*db, "opencode", **group, database::dao::ReplaceEndpoints::No).has_value());
    // The apiKey is stripped and the timeout of 1 is kept inside its options object.
    EXPECT_EQ(extract(Json{{"appType", "opencode"}}),
              std::make_pair(true, Json("{\n  \"options\": {\n    \"timeout\": 1\n  }\n}")));

    // Kimi Code names its current provider in its own file (the provider of its default model):
    // not stored yet, then stored, where Kimi has no extractor and the text is empty.
    test::write_text(clients::kimi::get_kimi_config_toml_path(), clients::kimi::config_test::kKimiUserConfig);
    EXPECT_EQ(extract(Json{{"appType", "kimi"}}), std::make_pair(false, Json("Provider team not found")));
    // The id must equal the name taken from the Kimi file, "team"; no call marks this row as
    // current.
    add_provider("kimi", "team", Json::object());
    EXPECT_EQ(extract(Json{{"appType", "kimi"}}), std::make_pair(true, Json("")));
}

} // namespace
} // namespace quvix
