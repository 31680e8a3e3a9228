/*
 * Exercises three steps around a Copilot provider: reading the live state from settings.json and
 * providers.json, normalising stored settings into a provider with models, and planning a launch.
 * The model string links the two files, as the part before its first slash is matched against the
 * provider names. Normalising and planning work on JSON arguments, so just the live tests need the
 * fixture's temporary home.
 */
#include "clients/copilot/copilot_live.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quvix::clients::copilot {
namespace {

class CopilotLive : public ::testing::Test {
  protected:
    void SetUp() override {
        m_home.env().unset("COPILOT_HOME");
        m_home.env().unset("COPILOT_PROVIDERS_CONFIG");
    }
    void settings(const std::string& text) { test::write_text(m_home.path() / ".copilot" / "settings.json", text); }
    void providers(const std::string& text) { test::write_text(m_home.path() / ".copilot" / "providers.json", text); }
    test::TempHome m_home;
};

TEST_F(CopilotLive, ModelNamingAProviderMakesItCurrentOtherwiseItIsTheLiveModel) {
    auto missing = read_copilot_live_config();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().key(), "copilot.config.missing");
    // Without settings.json the live read is an error, while the lookup of the current provider
    // succeeds with none.
    EXPECT_EQ(*current_copilot_provider_id(), std::nullopt);

    providers(R"({"providers":[{"name":"acme","baseUrl":"https://a"}]})");
    struct Case {
        std::string model_json;
        std::string live; // compact
        std::optional<std::string> current;
    };
    // A model whose prefix names a listed provider is left out of the live env. Other non-blank
    // strings are passed on untrimmed. For " acme/big" the two functions differ: the lookup finds
    // acme despite the blank, the live read keeps the text as a plain model.
    for (const auto& c : std::vector<Case>{
             {R"("acme/big")", R"({"env":{}})", "acme"},
             {R"("other/big")", R"({"env":{"COPILOT_MODEL":"other/big"}})", std::nullopt},
             {R"("  gpt-5  ")", R"({"env":{"COPILOT_MODEL":"  gpt-5  "}})", std::nullopt},
             {R"("/acme")", R"({"env":{"COPILOT_MODEL":"/acme"}})", std::nullopt},
             {R"(" acme/big")", R"({"env":{"COPILOT_MODEL":" acme/big"}})", "acme"},
             {R"("   ")", R"({"env":{}})", std::nullopt},
             {"7", R"({"env":{}})", std::nullopt},
         }) {
        SCOPED_TRACE(c.model_json);
        settings(R"({"theme":"dark","model":)" + c.model_json + "}");
        EXPECT_EQ(to_json_compact(*read_copilot_live_config()), c.live);
        EXPECT_EQ(*current_copilot_provider_id(), c.current);
    }
    EXPECT_TRUE(*copilot_provider_exists("acme"));
    EXPECT_FALSE(*copilot_provider_exists("Acme"));

    // A damaged providers.json: the live settings still read; the lookups report it.
    providers("{");
    // With no readable provider list acme cannot be recognised, so the model that gave an empty
    // env above is now reported as COPILOT_MODEL.
    settings(R"({"model":"acme/big"})");
    EXPECT_EQ(to_json_compact(*read_copilot_live_config()), R"({"env":{"COPILOT_MODEL":"acme/big"}})");
    EXPECT_EQ(current_copilot_provider_id().error().key(), "copilot.providers.invalid_json");
    EXPECT_EQ(copilot_provider_exists("acme").error().key(), "copilot.providers.invalid_json");
    EXPECT_EQ(copilot_settings_by_provider().error().key(), "copilot.providers.invalid_json");
}

TEST_F(CopilotLive, SettingsByProviderGatherEachProvidersModels) {
    // The name a occurs twice, and the later entry's baseUrl 3 replaces 1. Entries that are not
    // objects are skipped. A provider's name and a model's provider are dropped from the output,
    // as the outer key already carries them.
    providers(R"({"providers":[{"name":"a","baseUrl":"1"},"junk",{"name":"b","baseUrl":"2"},{"name":"a","baseUrl":"3"}],
                  "models":[{"id":"x","provider":"b"},{"id":"y","provider":"a","name":"Y"},5]})");
    EXPECT_EQ(to_json_compact(*copilot_settings_by_provider()),
              R"({"a":{"provider":{"baseUrl":"3"},"models":[{"id":"y","name":"Y"}]},)"
              R"("b":{"provider":{"baseUrl":"2"},"models":[{"id":"x"}]}})");
}

TEST(CopilotNormalize, EnvironmentFormBecomesAProviderWithOneModel) {
    // Headers split at a real line break and also at a literal backslash followed by n, which is
    // what the doubled backslash leaves after JSON parsing. Lines without a colon or without a
    // name are dropped, and the second X-One overwrites the first. The wire model is omitted as it
    // equals the id m; +42 becomes 42 and -1 is ignored.
    const Json env_form = Json::parse(R"({"reasoningEffort":"high","env":{
        "COPILOT_PROVIDER_BASE_URL":" https://h/v1 ","COPILOT_PROVIDER_TYPE":"openai","COPILOT_PROVIDER_API_KEY":"sk",
        "COPILOT_PROVIDER_AZURE_API_VERSION":"2024","COPILOT_MODEL":"m","COPILOT_PROVIDER_WIRE_MODEL":"m",
        "COPILOT_PROVIDER_MODEL_ID":"mid","COPILOT_PROVIDER_MAX_OUTPUT_TOKENS":"+42","COPILOT_PROVIDER_MAX_PROMPT_TOKENS":"-1",
        "COPILOT_PROVIDER_HEADERS":"X-One: 1\\nX-Two:2\nno colon here\n: orphan\r\nX-One: again"}})");
    auto normal = normalize_copilot_provider_settings(env_form);
    ASSERT_TRUE(normal);
    EXPECT_EQ(to_json_compact(*normal),
              R"({"provider":{"type":"openai","baseUrl":"https://h/v1","apiKey":"sk","azure":{"apiVersion":"2024"},)"
              R"("headers":{"X-One":"again","X-Two":"2"}},"models":[{"id":"m","modelId":"mid","maxOutputTokens":42}],)"
              R"("reasoningEffort":"high"})");
    // Token limits that are negative, not wholly digits or too large for 64 bits are left out
    // without failing the conversion. With no COPILOT_MODEL set, the wire model w serves as the
    // id.
    for (const char* tokens : {"-5", "12a", "+", "99999999999999999999"}) {
        Json s = Json::parse(R"({"env":{"COPILOT_PROVIDER_BASE_URL":"https://h","COPILOT_PROVIDER_WIRE_MODEL":"w"}})");
        s["env"]["COPILOT_PROVIDER_MAX_OUTPUT_TOKENS"] = tokens;
        EXPECT_EQ(to_json_compact((*normalize_copilot_provider_settings(s))["models"]), R"([{"id":"w"}])") << tokens;
    }
    // A base URL that is blank gives no provider; a base URL alone is enough for one, with an
    // empty model list.
    EXPECT_EQ(normalize_copilot_provider_settings(Json::parse(R"({"env":{"COPILOT_PROVIDER_BASE_URL":"  "}})")),
              std::nullopt);
    EXPECT_EQ(normalize_copilot_provider_settings(Json::parse(R"({"provider":{},"env":{}})")), std::nullopt);
    EXPECT_EQ(normalize_copilot_provider_settings(Json::parse(R"({"env":{"COPILOT_PROVIDER_BASE_URL":"h"}})")),
              Json::parse(R"({"provider":{"baseUrl":"h"},"models":[]})"));
    EXPECT_TRUE(copilot_env_model_is_set(Json::parse(R"({"env":{"COPILOT_MODEL":" m "}})")));
    EXPECT_FALSE(copilot_env_model_is_set(Json::parse(R"({"env":{"COPILOT_MODEL":" "}})")));
}

TEST(CopilotLaunchPlan, ProviderVariablesAreClearedAndTheModelChosen) {
    auto byo = plan_copilot_launch("acme", Json::parse(R"({"provider":{"baseUrl":"https://a"},
        "models":[{"id":"big"}],"reasoningEffort":" low "})"));
    ASSERT_TRUE(byo) << byo.error().display();
    // The provider form yields thirteen changes against twelve for the env form below, with
    // COPILOT_MODEL closing the list. None carries a value: the chosen model goes into the plan's
    // own field, with the provider name in front.
    ASSERT_EQ(byo->envChanges.size(), 13u);
    EXPECT_EQ(byo->envChanges.front().first, "COPILOT_PROVIDER_BASE_URL");
    EXPECT_EQ(byo->envChanges.back().first, "COPILOT_MODEL");
    for (const auto& change : byo->envChanges) EXPECT_EQ(change.second, std::nullopt);
    EXPECT_EQ(byo->model, "acme/big");
    EXPECT_EQ(byo->reasoningEffort, "low");
    EXPECT_TRUE(byo->byo);

    auto env = plan_copilot_launch("official", Json::parse(R"({"env":{"COPILOT_MODEL":" gpt-5 "}})"));
    ASSERT_TRUE(env);
    EXPECT_EQ(env->envChanges.size(), 12u);
    EXPECT_EQ(env->model, "gpt-5");
    EXPECT_FALSE(env->byo);
    EXPECT_EQ(env->reasoningEffort, std::nullopt);

    // A bring-your-own-model launch needs a first model with a string id; the settings check
    // refuses a model without one before the launch looks.
    for (const char* models : {R"([])", R"([{"name":"big"}])", R"([{"id":7}])"}) {
        auto unnamed = plan_copilot_launch(
            "acme", Json::parse(std::string(R"({"provider":{"baseUrl":"https://a"},"models":)") + models + "}"));
        ASSERT_FALSE(unnamed) << models;
        EXPECT_EQ(unnamed.error().key(),
                  std::string_view(models) == "[]" ? "copilot.validation.missing_model" : "copilot.providers.invalid")
            << models;
    }

    auto invalid = plan_copilot_launch("p", Json::parse(R"({"reasoningEffort":"turbo"})"));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().key(), "copilot.validation.invalid_reasoning_effort");
    // The prefix ends at the first slash, so a model id may itself contain slashes; an empty
    // prefix counts as none.
    EXPECT_EQ(model_provider_prefix("a/b/c"), "a");
    EXPECT_EQ(model_provider_prefix("/b"), std::nullopt);
    EXPECT_EQ(model_provider_prefix("b"), std::nullopt);
}

} // namespace
} // namespace quvix::clients::copilot
