// Antigravity provider values and the client's live settings read back into the provider shape.

#include "clients/agy/agy_config.h"

#include <gtest/gtest.h>

#include "clients/agy/paths.h"
#include "support/temp_home.h"

namespace quvix::clients::agy {
namespace {

TEST(AgyProviderValues, ExtractedFromEnvAndModelMembers) {
    struct Case {
        const char* name;
        Json settings;
        AgyProviderValues expected;
    };
    const Case cases[] = {
        {"all three, config model preferred",
         {{"env",
           {{"GEMINI_API_KEY", "k"}, {"GOOGLE_GEMINI_BASE_URL", "https://g.example"}, {"GEMINI_MODEL", "env-m"}}},
          {"config", {{"model", {{"name", "cfg-m"}}}}}},
         {"k", "https://g.example", "cfg-m"}},
        {"blank key is no key, padded key kept with its blanks",
         {{"env", {{"GEMINI_API_KEY", "   "}, {"GOOGLE_GEMINI_BASE_URL", " u "}}}},
         {std::nullopt, " u ", std::nullopt}},
        {"padded key", {{"env", {{"GEMINI_API_KEY", " k "}}}}, {" k ", std::nullopt, std::nullopt}},
        {"blank config model hides GEMINI_MODEL",
         {{"env", {{"GEMINI_MODEL", "env-m"}}}, {"config", {{"model", {{"name", ""}}}}}},
         {}},
        {"non-string config model falls back to GEMINI_MODEL",
         {{"env", {{"GEMINI_MODEL", "env-m"}}}, {"config", {{"model", {{"name", 7}}}}}},
         {std::nullopt, std::nullopt, "env-m"}},
        {"wrong types count as absent", {{"env", {{"GEMINI_API_KEY", 1}, {"GOOGLE_GEMINI_BASE_URL", nullptr}}}}, {}},
        {"env not an object",
         {{"env", "GEMINI_API_KEY=k"}, {"config", {{"model", {{"name", "m"}}}}}},
         {std::nullopt, std::nullopt, "m"}},
        {"settings not an object", Json::array({1, 2}), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extract_agy_provider_values(c.settings), c.expected) << c.name;
        const bool any = c.expected.api_key || c.expected.base_url || c.expected.model;
        EXPECT_EQ(agy_settings_has_provider_values(c.settings), any) << c.name;
    }
}

class AgyLiveConfig : public ::testing::Test {
  protected:
    std::filesystem::path settings_path() const { return agy::get_agy_settings_path(); }
    test::TempHome m_home;
};

TEST_F(AgyLiveConfig, PathsAreFixedUnderHomeAndDataDirectory) {
    EXPECT_EQ(agy::get_agy_settings_path(), m_home.path() / ".gemini" / "antigravity-cli" / "settings.json");
    EXPECT_EQ(agy::get_agy_shared_config_dir(), m_home.path() / ".gemini" / "config");
    EXPECT_EQ(agy::agy_account_dirs_root(), m_home.data_dir() / "agy");
}

TEST_F(AgyLiveConfig, ModelOfTheClientFileBecomesTheProviderModel) {
    struct Case {
        const char* text;
        Json name;
    };
    const Case cases[] = {
        {R"({"modelProvider": "gemini", "model": "gemini-2.5-pro", "theme": "dark"})", "gemini-2.5-pro"},
        {R"({"model": 7})", 7},
        {R"({"model": null})", nullptr},
        {"{}", nullptr},
        {"[1, 2]", nullptr},
    };
    for (const Case& c : cases) {
        test::write_text(settings_path(), c.text);
        auto live = read_agy_live_config();
        ASSERT_TRUE(live) << c.text << ": " << live.error().display();
        EXPECT_EQ(live->dump(), Json({{"env", Json::object()}, {"config", {{"model", {{"name", c.name}}}}}}).dump())
            << c.text;
    }
}

TEST_F(AgyLiveConfig, BrokenFilesGiveTheirOwnErrorsAndNothingIsCreated) {
    auto missing = read_agy_live_config();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().key(), "agy.config.missing");
    EXPECT_FALSE(std::filesystem::exists(settings_path().parent_path()));

    for (const char* text : {"", "{\"model\": ", "{'model': 'x'}"}) {
        test::write_text(settings_path(), text);
        auto bad = read_agy_live_config();
        ASSERT_FALSE(bad) << text;
        EXPECT_EQ(bad.error().kind(), AppError::Kind::Config) << text;
        EXPECT_TRUE(bad.error().display().starts_with("配置错误: Invalid agy settings.json: "))
            << bad.error().display();
        EXPECT_EQ(test::read_text(settings_path()), text);
    }

    test::write_text(settings_path(), "{\"model\": \"\xff\"}");
    auto not_utf8 = read_agy_live_config();
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().kind(), AppError::Kind::Io);

    std::filesystem::remove(settings_path());
    std::filesystem::create_directories(settings_path());
    auto directory = read_agy_live_config();
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().kind(), AppError::Kind::Io);
    EXPECT_NE(directory.error().display().find("settings.json"), std::string::npos);
}

} // namespace
} // namespace quvix::clients::agy
