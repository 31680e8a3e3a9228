/*
 * Checks what is read out of Codex config text, how an outdated provider block is removed from it,
 * and how both live files are loaded together. The text tests pass strings straight to the
 * functions and touch no disk. The fixture tests write config.toml and auth.json into a temporary
 * home and then let the reader find them there. Text that does not parse is treated in two ways:
 * the lookups answer with nothing, while the rewriting and loading functions return an error.
 */
#include <gtest/gtest.h>

#include "clients/codex/codex_config.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::codex {
namespace {

namespace fs = std::filesystem;

TEST(CodexConfigText, ActiveProviderBaseUrlAndBearerToken) {
    // Both the root and the active entry have a `base_url`, which shows that the entry wins. The
    // blanks around `k1` show that the token is trimmed.
    const std::string routed = "model_provider = \"acme\"\nbase_url = \"https://root\"\n"
                               "[model_providers.acme]\nbase_url = \"https://acme/v1\"\n"
                               "experimental_bearer_token = \" k1 \"\n";
    EXPECT_EQ(get_codex_model_provider_base_url(routed), "https://acme/v1");
    EXPECT_EQ(get_codex_bearer_token(routed), "k1");
    // The entry has no base_url: the root one answers.
    EXPECT_EQ(get_codex_model_provider_base_url("model_provider = \"x\"\nbase_url = \"r\"\n[model_providers.x]\n"),
              "r");
    // Broken TOML is no error for a lookup; it counts as having no answer.
    EXPECT_EQ(get_codex_model_provider_base_url("base_url = "), std::nullopt);
    // A built-in id never reads its entry's token; the root one counts, blanks do not.
    const std::string builtin = "model_provider = \"openai\"\n[model_providers.openai]\n"
                                "experimental_bearer_token = \"inner\"\n";
    EXPECT_EQ(get_codex_bearer_token(builtin), std::nullopt);
    // The root token is put in front because a line appended after the table header would belong
    // to `[model_providers.openai]`.
    EXPECT_EQ(get_codex_bearer_token("experimental_bearer_token = \"root\"\n" + builtin), "root");
    EXPECT_EQ(get_codex_bearer_token("experimental_bearer_token = \"  \"\n"), std::nullopt);

    // Only an integer above zero counts. Zero is no usable window, and the quoted "9" is a string
    // that is not converted.
    EXPECT_EQ(read_codex_config_positive_integer("model_context_window = 400000\n", "model_context_window"), 400000u);
    EXPECT_EQ(read_codex_config_positive_integer("model_context_window = 0\n", "model_context_window"), std::nullopt);
    EXPECT_EQ(read_codex_config_positive_integer("model_context_window = \"9\"\n", "model_context_window"),
              std::nullopt);
}

TEST(CodexConfigText, LegacyOfficialBlockIsRemovedOnlyInItsExactForm) {
    // The block counts as legacy only with exactly these four entries, selected by
    // `model_provider`. The other root key, `model`, has to survive the removal.
    const std::string legacy = "model_provider = \"custom\"\nmodel = \"gpt\"\n\n[model_providers.custom]\n"
                               "name = \"OpenAI\"\nrequires_openai_auth = true\nsupports_websockets = true\n"
                               "wire_api = \"responses\"\n";
    auto stripped = strip_legacy_custom_openai_provider(legacy);
    ASSERT_TRUE(stripped);
    // `model_provider` is also the beginning of `model_providers`, so this one search covers both
    // the selector and the table.
    EXPECT_EQ(stripped->find("model_provider"), std::string::npos);
    EXPECT_NE(stripped->find("model = \"gpt\""), std::string::npos);
    // The appended line falls into the last table and gives it a fifth key. That makes it a route
    // set up by the user, so the text must come back unchanged.
    const std::string fifth = legacy + "base_url = \"https://x\"\n";
    EXPECT_EQ(*strip_legacy_custom_openai_provider(fifth), fifth);
    auto bad = strip_legacy_custom_openai_provider("model_provider = [");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().display().starts_with("Invalid Codex config.toml: "));
}

TEST(CodexConfigText, ProviderNormalisationTouchesOnlyTheLegacyBlock) {
    const std::string legacy = "model_provider = \"custom\"\n\n[model_providers.custom]\n"
                               "name = \"OpenAI\"\nrequires_openai_auth = true\nsupports_websockets = true\n"
                               "wire_api = \"responses\"\n";
    Json settings = {{"auth", Json::object()}, {"config", legacy}};
    ASSERT_TRUE(normalize_codex_provider_config(settings));
    EXPECT_EQ(settings["config"].get<std::string>().find("model_provider"), std::string::npos);
    EXPECT_EQ(settings["auth"], Json::object());
    // Four inputs without a legacy block: no object at all, a config that is not a string, no
    // config, and an ordinary config with a comment. Each must succeed and stay equal to its copy,
    // since the function changes its argument in place.
    for (Json kept : {Json::array(), Json{{"config", 7}}, Json{{"auth", Json::object()}},
                      Json{{"config", "model = \"gpt\"  # mine\n"}}}) {
        Json before = kept;
        ASSERT_TRUE(normalize_codex_provider_config(kept));
        EXPECT_EQ(kept, before);
    }
    Json broken = {{"config", "model_provider = ["}};
    auto failed = normalize_codex_provider_config(broken);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().display().starts_with("Invalid Codex config.toml: "));
    // On failure the argument keeps its old text, so a caller does not lose what the user had.
    EXPECT_EQ(broken["config"], "model_provider = [");
}

TEST(CodexConfigText, WebSearchRule) {
    const Json with_models = *parse_json(R"({"modelCatalog":{"models":[{"model":"m"}]}})");
    const Json without = Json::object();
    using F = CodexApiFormat;
    // The Anthropic format is enough by itself: neither a model nor a catalogue is given.
    EXPECT_TRUE(codex_web_search_unsupported(without, "", F::Anthropic));
    // This pair changes one condition at a time. The same model name counts neither with another
    // format nor without a model catalogue; the next case has both and is unsupported.
    EXPECT_FALSE(codex_web_search_unsupported(with_models, "model = \"glm-5\"\n", F::Other));
    EXPECT_FALSE(codex_web_search_unsupported(without, "model = \"glm-5\"\n", F::OpenAiResponses));
    // The name is matched after trimming, without its vendor prefix and regardless of case, so `
    // Vendor/GLM-5 ` is treated like `glm-5`.
    EXPECT_TRUE(codex_web_search_unsupported(with_models, "model = \" Vendor/GLM-5 \"\n", F::OpenAiResponses));
    // User info, port, path, upper case and the trailing dot all have to be dropped before the
    // host is compared. The case after it ends in the same letters but without a dot before them,
    // so it is a different domain and must not match.
    EXPECT_TRUE(codex_web_search_unsupported(with_models, "base_url = \"https://user@Open.BigModel.cn.:443/api\"\n",
                                             F::OpenAiResponses));
    EXPECT_FALSE(
        codex_web_search_unsupported(with_models, "base_url = \"https://notbigmodel.cn/\"\n", F::OpenAiResponses));
}

class CodexLiveConfig : public ::testing::Test {
  protected:
    // The temporary home is a member and so exists before SetUp runs; the reload then takes the
    // settings from there.
    void SetUp() override { ASSERT_TRUE(settings::reload_settings_from_disk().has_value()); }
    fs::path codex() const { return m_home.path() / ".codex"; }
    // Creates the folder when needed and replaces the whole file. Binary mode keeps `\n` as it is
    // on every platform, so the text read back can be compared exactly.
    void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    test::TempHome m_home;
};

TEST_F(CodexLiveConfig, ReadsBothFilesAndNamesWhatFails) {
    auto missing = read_codex_live_config();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().key(), "codex.live.missing");

    // An empty config.toml is enough for a live config; without auth.json, `auth` becomes an empty
    // object. Only when both files are absent is the config reported as missing.
    write(codex() / "config.toml", "");
    auto empty = read_codex_live_config();
    ASSERT_TRUE(empty);
    EXPECT_EQ(to_json_compact(*empty), R"({"auth":{},"config":""})");

    write(codex() / "auth.json", R"({"OPENAI_API_KEY":"sk"})");
    write(codex() / "config.toml", "model = \"m\"\n");
    EXPECT_EQ(to_json_compact(*read_codex_live_config()),
              R"({"auth":{"OPENAI_API_KEY":"sk"},"config":"model = \"m\"\n"})");

    // auth.json is valid at this point, so the error must be about the TOML file and name it.
    write(codex() / "config.toml", "model = \n");
    auto bad_toml = read_codex_live_config();
    ASSERT_FALSE(bad_toml);
    EXPECT_EQ(bad_toml.error().kind(), AppError::Kind::Toml);
    EXPECT_NE(bad_toml.error().display().find("config.toml"), std::string::npos);

    // Now both files are broken, since config.toml still has no value after `model =`. The error
    // names auth.json, so that file's failure is the one reported first.
    write(codex() / "auth.json", "{");
    auto bad_json = read_codex_live_config();
    ASSERT_FALSE(bad_json);
    EXPECT_NE(bad_json.error().display().find("auth.json"), std::string::npos);
}

} // namespace
} // namespace quvix::clients::codex
