/*
 * Writes client configuration files into a temporary home and checks what read_live_settings makes
 * of them for each client. The cases separate four outcomes: a parsed object, a missing file with
 * its own localized error, a file that cannot be read or parsed, and a client that is refused
 * outright. Results are mostly compared as compact JSON text, so the order of the keys is part of
 * what is checked.
 */
#include "services/provider/live_settings.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::services::provider {
namespace {

class LiveSettingsRead : public ::testing::Test {
  protected:
    // The settings are held for the whole process, so what an earlier test loaded would still
    // apply. The home member is built before SetUp runs, so the reload already looks in the new
    // home.
    void SetUp() override { ASSERT_TRUE(settings::reload_settings_from_disk().has_value()); }
    // Resolves a path inside the temporary home, where the clients' folders are looked up during a
    // test.
    std::filesystem::path at(const char* relative) const { return home.path() / relative; }
    test::TempHome home;
};

TEST_F(LiveSettingsRead, GeminiCombinesEnvAndSettings) {
    // No .env: missing, even though settings.json exists.
    test::write_text(at(".gemini/settings.json"), R"({"model": {"name": "g"}})");
    // The .env file decides whether Gemini has live settings at all; settings.json is optional, as
    // the last step of this test shows.
    auto missing = read_live_settings(AppType::Gemini);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().key(), "gemini.env.missing");

    test::write_text(at(".gemini/.env"), "GEMINI_API_KEY=k\nGEMINI_MODEL=m\n");
    auto both = read_live_settings(AppType::Gemini);
    ASSERT_TRUE(both) << both.error().display();
    EXPECT_EQ(to_json_compact(*both),
              R"({"env":{"GEMINI_API_KEY":"k","GEMINI_MODEL":"m"},"config":{"model":{"name":"g"}}})");

    // An empty .env still counts as present. Both parts are in the result even with nothing in
    // them, so a reader can rely on "env" and "config".
    std::filesystem::remove(at(".gemini/settings.json"));
    test::write_text(at(".gemini/.env"), "");
    EXPECT_EQ(to_json_compact(*read_live_settings(AppType::Gemini)), R"({"env":{},"config":{}})");
}

TEST_F(LiveSettingsRead, ClaudeMissingAndUnparsable) {
    auto missing = read_live_settings(AppType::Claude);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().key(), "claude.live.missing");

    test::write_text(at(".claude/settings.json"), "{ not json");
    auto broken = read_live_settings(AppType::Claude);
    ASSERT_FALSE(broken);
    // A file that is there but cannot be parsed must not look like a missing one, whose error is a
    // localized message with the key checked above.
    EXPECT_NE(broken.error().kind(), AppError::Kind::Localized) << broken.error().display();

    test::write_text(at(".claude/settings.json"), R"({"env": {"A": "1"}, "model": "m"})");
    // Claude's file is returned as it is, without the env and config wrapper that Gemini's two
    // files need.
    EXPECT_EQ(to_json_compact(*read_live_settings(AppType::Claude)), R"({"env":{"A":"1"},"model":"m"})");
}

TEST_F(LiveSettingsRead, CodexAddsOnlyTheProgramsOwnReadableCatalog) {
    // The catalog is named by a relative path, which leads to the file beside config.toml.
    test::write_text(at(".codex/config.toml"), "model_catalog_json = \"quvix-model-catalog.json\"\nmodel = \"m\"\n");
    test::write_text(at(".codex/auth.json"), R"({"OPENAI_API_KEY": "k"})");
    // Present but unreadable as JSON: left out, no error.
    test::write_text(at(".codex/quvix-model-catalog.json"), "{ broken");
    auto without = read_live_settings(AppType::Codex);
    ASSERT_TRUE(without) << without.error().display();
    EXPECT_FALSE(without->contains("modelCatalog"));

    // An empty catalog declares no model: nothing to show.
    test::write_text(at(".codex/quvix-model-catalog.json"), R"({"models": []})");
    EXPECT_FALSE(read_live_settings(AppType::Codex)->contains("modelCatalog"));

    // Read back in the provider form, not as Codex's entries.
    test::write_text(at(".codex/quvix-model-catalog.json"),
                     R"({"models": [{"slug": "m1", "display_name": "M One", "context_window": 128000}]})");
    auto with = read_live_settings(AppType::Codex);
    ASSERT_TRUE(with);
    // The slug becomes "model" and display_name becomes "displayName"; the context window of
    // 128000 does not appear in the result.
    EXPECT_EQ((*with)["modelCatalog"],
              (Json{{"models", Json::array({Json{{"model", "m1"}, {"displayName", "M One"}}})}}));
    // The catalog is appended after the keys that come from Codex's own files.
    EXPECT_EQ(std::prev(with->end()).key(), "modelCatalog");

    // A catalog somewhere else is the user's own.
    test::write_text(at(".codex/config.toml"), "model_catalog_json = \"/elsewhere/quvix-model-catalog.json\"\n");
    // The file name is the same and a valid catalog still lies in .codex, so it is the path in
    // config.toml that decides, not the name or the file's presence.
    EXPECT_FALSE(read_live_settings(AppType::Codex)->contains("modelCatalog"));
}

TEST_F(LiveSettingsRead, RefusalsAndMissingFiles) {
    // Refused even when the files exist.
    test::write_text(at(".pi/agent/models.json"), "{}");
    struct Refusal {
        AppType app;
        AppError::Kind kind;
        const char* text;
    };
    // The first three clients are refused whatever is on disk. The last three are readable clients
    // whose file this test never wrote, so they report its absence.
    const Refusal refusals[] = {
        {AppType::Pi, AppError::Kind::InvalidInput, "Pi providers are read from Pi's native models file"},
        {AppType::Omp, AppError::Kind::InvalidInput, "Oh My Pi providers are read from Oh My Pi's native models file"},
        {AppType::ClaudeDesktop, AppError::Kind::Localized,
         "Claude Desktop 3P 配置不支持作为通用 live 配置导入，请使用“从 Claude 导入兼容供应商”。"},
        {AppType::Opencode, AppError::Kind::Localized, "OpenCode 配置文件不存在"},
        {AppType::Openclaw, AppError::Kind::Localized, "OpenClaw 配置文件不存在"},
        {AppType::Hermes, AppError::Kind::Localized, "Hermes 配置文件不存在"},
    };
    for (const auto& r : refusals) {
        auto result = read_live_settings(r.app);
        // The client's name is printed because one loop serves every row; without it a failure
        // would not tell which row it came from.
        ASSERT_FALSE(result) << app_type_as_str(r.app);
        EXPECT_EQ(result.error().kind(), r.kind) << app_type_as_str(r.app);
        EXPECT_EQ(result.error().text(), r.text);
    }
}

// The clients read as providers by id: a file that names none is an empty object.
TEST_F(LiveSettingsRead, ProviderKeyedClientsWithoutProvidersGiveAnEmptyObject) {
    // No file is written here at all: for these clients even an absent file reads as an empty
    // object, where OpenCode, OpenClaw and Hermes give an error.
    for (AppType app : {AppType::Mcode, AppType::Kimi, AppType::Dsh}) {
        auto read = read_live_settings(app);
        ASSERT_TRUE(read) << app_type_as_str(app) << ": " << read.error().display();
        EXPECT_EQ(*read, Json::object()) << app_type_as_str(app);
    }
}

TEST_F(LiveSettingsRead, OpenCodeAndOpenClawFilesAreReadWithTheirSyntax) {
    // A comment and trailing commas, which strict JSON does not allow; neither may reach the
    // result.
    test::write_text(at(".config/opencode/opencode.jsonc"), "{\n  // mine\n  \"provider\": {\"a\": {},},\n}\n");
    auto opencode = read_live_settings(AppType::Opencode);
    ASSERT_TRUE(opencode) << opencode.error().display();
    EXPECT_EQ(to_json_compact(*opencode), R"({"provider":{"a":{}}})");

    // JSON5 syntax: keys without quotes and a string in single quotes.
    test::write_text(at(".openclaw/openclaw.json"), "{ models: { mode: 'merge' } }");
    auto openclaw = read_live_settings(AppType::Openclaw);
    ASSERT_TRUE(openclaw) << openclaw.error().display();
    EXPECT_EQ(to_json_compact(*openclaw), R"({"models":{"mode":"merge"}})");
}

TEST_F(LiveSettingsRead, OpenCodeFileThatCannotBeExaminedIsAnIoError) {
    // A link to itself: its metadata cannot be read, which is not the same as absence.
    std::filesystem::create_directories(at(".config/opencode"));
    // The target is relative to the link's own folder, so the link leads to itself and following
    // it fails with a loop error. A plain existence test that ignored the error code would take
    // this for a missing file.
    std::filesystem::create_symlink("opencode.jsonc", at(".config/opencode/opencode.jsonc"));
    auto result = read_live_settings(AppType::Opencode);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AppError::Kind::Io) << result.error().display();
}

} // namespace
} // namespace quvix::services::provider
