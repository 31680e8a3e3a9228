/*
 * Follows a Gemini provider's settings into the two live files, .env and settings.json. The
 * settings are first projected, then turned into one patch per file, and each patch is applied to
 * the text or JSON already there. The early tests check these steps in memory; the last one runs
 * them as a single operation on disk.
 */
#include "live/project/gemini_projection.h"

#include "../live_test_support.h"

using namespace quvix;
using namespace quvix::live;
using namespace quvix::live::gemini;

namespace {

// Passing nullopt as the current text stands for a .env that does not exist yet.
std::string env_after(const std::optional<std::string>& current, const Json& settings) {
    auto patch = build_gemini_env_patch(project_gemini_provider(settings, false));
    auto out = apply_dotenv_patch(patch, ".env", current);
    return out ? *out : "<error>";
}

} // namespace

TEST(GeminiDotenv, ReadsEntriesAndKeys) {
    // The later A wins but keeps the first one's place, giving A=3 before B. Spaces around B's
    // value and the \r are dropped, and the comment and the key containing a space are skipped.
    auto entries = parse_dotenv_entries("A=1\nexport B = two \nA=3\r\n#C=4\nbad key=5\n");
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{{"A", "3"}, {"B", "two"}}));
    EXPECT_FALSE(dotenv_line_key("export =x"));
    EXPECT_FALSE(dotenv_line_key("export"));
    EXPECT_EQ(dotenv_line_key("_A9=1"), "_A9");
}

TEST(GeminiDotenv, ProviderKeysAreReplacedAndTheRestKept) {
    // The number 5 is not a usable value, so GEMINI_MODEL is removed without a replacement, and
    // HTTPS_PROXY is not carried over. GOOGLE_CLOUD_PROJECT goes by its GOOGLE_ prefix; GOOGLEX
    // lacks the underscore and stays.
    Json settings = {{"env", {{"GEMINI_API_KEY", "k"}, {"HTTPS_PROXY", "http://p"}, {"GEMINI_MODEL", 5}}}};
    EXPECT_EQ(env_after("GEMINI_MODEL=old\nGOOGLE_CLOUD_PROJECT=x\nGOOGLEX=1\n", settings),
              "GOOGLEX=1\nGEMINI_API_KEY=k\n");
    Json m3 = {{"env", {{"GEMINI_MODEL", "m3"}, {"GEMINI_API_KEY", "k"}}}};
    // The first GEMINI_MODEL line is updated in place with its export, and the duplicate is
    // dropped. The input has no final newline, so neither has the result.
    EXPECT_EQ(env_after("# comment\nexport GEMINI_MODEL=m1\nOTHER=1\nGEMINI_MODEL=m2", m3),
              "# comment\nexport GEMINI_MODEL=m3\nOTHER=1\nGEMINI_API_KEY=k");
    EXPECT_EQ(env_after("A=1\r\nB=2\r\n", m3), "A=1\r\nB=2\r\nGEMINI_MODEL=m3\r\nGEMINI_API_KEY=k\r\n");
    EXPECT_EQ(env_after(std::nullopt, m3), "GEMINI_MODEL=m3\nGEMINI_API_KEY=k\n");
    DotenvPatch patch;
    // Values are compared after unquoting: "v" equals v and its line goes, while 'w' does not
    // match and stays.
    patch.remove_if_equal = {{"X", {"v"}}};
    EXPECT_EQ(*apply_dotenv_patch(patch, ".env", std::string("X=\"v\"\nX='w'\n")), "X='w'\n");
}

TEST(GeminiProjection, ValidationAndSettingsPatch) {
    EXPECT_EQ(validate_gemini_provider_settings({{"env", {{"GOOGLE_GEMINI_BASE_URL", "u"}}}}, false).error().key(),
              "gemini.validation.missing_api_key");
    // A key is required only once a base URL is set; an empty env passes.
    EXPECT_TRUE(validate_gemini_provider_settings({{"env", Json::object()}}, false));
    EXPECT_EQ(validate_gemini_provider_settings({{"env", 1}}, false).error().key(), "gemini.validation.invalid_env");
    EXPECT_EQ(validate_gemini_provider_settings({{"config", "x"}}, false).error().key(),
              "gemini.validation.invalid_config");

    Json live = {{"model", {{"name", "old"}, {"maxTurns", 3}}}, {"ui", {{"theme", "x"}}}};
    // A null in the provider's config deletes that key from the live JSON: name goes, its
    // neighbour maxTurns stays.
    auto official = project_gemini_provider({{"config", {{"model", {{"name", nullptr}}}}}}, true);
    ASSERT_TRUE(apply_json_patch_at_path("s", live, build_gemini_settings_patch(official)));
    EXPECT_EQ(live.dump(),
              R"({"model":{"maxTurns":3},"ui":{"theme":"x"},"security":{"auth":{"selectedType":"oauth-personal"}}})");
}

TEST(GeminiProjection, EnvChangeRows) {
    Json first = {
        {"env", {{"GOOGLE_X", "a"}, {"HTTPS_PROXY", "p1"}, {"ONLY_FIRST", "1"}, {"SAME", "s"}, {"NUM", "n"}}}};
    Json second = {
        {"env", {{"GOOGLE_X", "b"}, {"HTTPS_PROXY", "p2"}, {"SAME", "s"}, {"NUM", 5}, {"ONLY_SECOND", "2"}}}};
    // GOOGLE_X differs but gets no row, and SAME is equal. NUM turns from a string into a number,
    // which counts as absent. Rows follow the first provider's order, then come keys found only in
    // the second.
    EXPECT_EQ(gemini_env_changes(first, second), (std::vector<GeminiEnvChange>{
                                                     {"HTTPS_PROXY", "p1", "p2"},
                                                     {"ONLY_FIRST", "1", std::nullopt},
                                                     {"NUM", "n", std::nullopt},
                                                     {"ONLY_SECOND", std::nullopt, "2"},
                                                 }));
}

using GeminiLiveWrite = live::test::TempHome;

TEST_F(GeminiLiveWrite, BothFilesInOneOperation) {
    std::string env = (root() / ".gemini" / ".env").string();
    std::string settings = (root() / ".gemini" / "settings.json").string();
    write(env, "GEMINI_API_KEY=old\nMY=1\n");
    // An array cannot take the provider's model.name, which makes the settings patch fail although
    // the .env patch alone would work.
    write(settings, "{\n  \"model\": []\n}\n");
    LiveCommitServices services{[](const std::string&, const std::string&) -> Result<void> { return {}; }};
    Json provider = {{"env", {{"GEMINI_API_KEY", "new"}}}, {"config", {{"model", {{"name", "gemini-x"}}}}}};
    // `model` is not an object in settings.json: the whole operation fails and neither file changes.
    auto refused = write_gemini_provider(services, engine_dir(), env, settings, provider, false, "p1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(*read(env), "GEMINI_API_KEY=old\nMY=1\n");
    write(settings, "{\n  \"model\": {}\n}\n");
    ASSERT_TRUE(write_gemini_provider(services, engine_dir(), env, settings, provider, false, "p1"));
    EXPECT_EQ(*read(env), "GEMINI_API_KEY=new\nMY=1\n");
    EXPECT_EQ(*read(settings),
              "{\n  \"model\": {\n    \"name\": \"gemini-x\"\n  },\n  \"security\": {\n    \"auth\": {\n"
              "      \"selectedType\": \"gemini-api-key\"\n    }\n  }\n}\n");
}
