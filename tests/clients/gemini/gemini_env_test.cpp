#include "clients/gemini/gemini_env.h"

#include <gtest/gtest.h>

#include "clients/gemini/paths.h"
#include "support/temp_home.h"

namespace quvix::gemini_config {
namespace {

TEST(GeminiEnvFile, ParsesLinesAsGeminiCliDoes) {
    const std::string text = "# comment\n"
                             "  export  GEMINI_API_KEY =  k1  \r\n"
                             "URL=https://x/?a=b\n"
                             "QUOTED=\"v\"\n"
                             "=nokey\n"
                             "BAD-KEY=1\n"
                             "#HIDDEN=1\n"
                             "NOEQUALS\n"
                             "\n"
                             "export=5\n"
                             "Ключ_1=ok\n"
                             "URL=later\n";
    GeminiEnvMap expected = {
        {"GEMINI_API_KEY", "k1"}, {"QUOTED", "\"v\""}, {"URL", "later"}, {"export", "5"}, {"Ключ_1", "ok"}};
    // "export " needs its space: a key named export is an ordinary key.
    EXPECT_EQ(parse_gemini_env_text(text), expected);
    EXPECT_EQ(parse_gemini_env_text("A=1=2"), (GeminiEnvMap{{"A", "1=2"}}));
    EXPECT_TRUE(parse_gemini_env_text("").empty());
    EXPECT_TRUE(parse_gemini_env_text("A\xE2\x80\x94"
                                      "B=1\n")
                    .empty()); // an em dash is not a key character
}

TEST(GeminiEnvFile, ReadsTheFileOfTheGeminiDirectory) {
    test::TempHome home;
    auto read = read_gemini_env_file();
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->empty()); // no file yet
    test::write_text(get_gemini_env_path(), "GEMINI_API_KEY=k\nexport GOOGLE_GEMINI_BASE_URL=u\n");
    read = read_gemini_env_file();
    ASSERT_TRUE(read);
    EXPECT_EQ(gemini_env_to_settings_json(*read),
              Json::parse(R"({"env": {"GEMINI_API_KEY": "k", "GOOGLE_GEMINI_BASE_URL": "u"}})"));
    std::filesystem::remove(get_gemini_env_path());
    std::filesystem::create_directories(get_gemini_env_path()); // a folder cannot be read as the file
    EXPECT_FALSE(read_gemini_env_file());
}

TEST(GeminiEnvFile, RemovesOnlyTheExactEntriesGiven) {
    test::TempHome home;
    const GeminiEnvMap ours = {{"GEMINI_API_KEY", "k1"}, {"GOOGLE_GEMINI_BASE_URL", "http://127.0.0.1:3000"}};
    auto none = remove_gemini_env_entries(ours);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none); // no file

    const std::string user = "# mine\r\nGEMINI_API_KEY=other\r\nMODEL=x\n";
    test::write_text(get_gemini_env_path(), user);
    EXPECT_FALSE(*remove_gemini_env_entries(ours));
    EXPECT_EQ(test::read_text(get_gemini_env_path()), user);

    test::write_text(
        get_gemini_env_path(),
        "# mine\r\n  export GEMINI_API_KEY = k1 \r\nMODEL=x\nGOOGLE_GEMINI_BASE_URL=http://127.0.0.1:3000");
    EXPECT_TRUE(*remove_gemini_env_entries(ours));
    EXPECT_EQ(test::read_text(get_gemini_env_path()), "# mine\r\nMODEL=x");

    test::write_text(get_gemini_env_path(), "GEMINI_API_KEY=k1\n");
    EXPECT_TRUE(*remove_gemini_env_entries(ours));
    EXPECT_EQ(test::read_text(get_gemini_env_path()), "");
}

TEST(GeminiEnvFile, LocalhostUrls) {
    for (const char* yes : {"http://localhost:8080/v1", "https://127.0.0.1", "http://[::1]:3000/x"})
        EXPECT_TRUE(is_localhost_url(yes)) << yes;
    for (const char* no : {"http://127.0.0.2", "localhost:8080", "https://localhost.example.com", ""})
        EXPECT_FALSE(is_localhost_url(no)) << no;
}

TEST(GeminiSettingsChecks, ShapeThenKey) {
    struct Case {
        const char* settings;
        const char* shape_error; // "" when the shape passes
        const char* key_error;   // "" when the key check passes
    };
    const Case cases[] = {
        {R"("not an object")", "", ""},
        {R"({"env": null})", "gemini.validation.invalid_env", "gemini.validation.invalid_env"},
        {R"({"env": [], "config": 1})", "gemini.validation.invalid_env", "gemini.validation.invalid_env"},
        {R"({"config": null})", "", ""},
        {R"({"config": "x"})", "gemini.validation.invalid_config", "gemini.validation.invalid_config"},
        {R"({"env": {}})", "", ""},
        {R"({"env": {"N": 1}})", "", ""},
        {R"({"env": {"GOOGLE_GEMINI_BASE_URL": "u"}})", "", "gemini.validation.missing_api_key"},
        {R"({"env": {"GOOGLE_GEMINI_BASE_URL": "u", "GOOGLE_API_KEY": ""}})", "", ""},
        {R"({"env": {"GOOGLE_GENAI_USE_VERTEXAI": "true"}})", "", ""},
        {R"({"env": {"GEMINI_API_KEY": 5, "X": "1"}})", "", "gemini.validation.missing_api_key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        Json settings = Json::parse(c.settings);
        auto shape = validate_gemini_settings_json(settings);
        EXPECT_EQ(shape ? std::string() : shape.error().key(), c.shape_error);
        auto key = require_gemini_api_key(settings);
        EXPECT_EQ(key ? std::string() : key.error().key(), c.key_error);
    }
    EXPECT_EQ(require_gemini_api_key(Json::parse(R"({"env": {"X": "1"}})")).error().display(),
              "Gemini 配置缺少必需字段: GEMINI_API_KEY (Gemini config missing required field: GEMINI_API_KEY)");
}

} // namespace
} // namespace quvix::gemini_config
