/*
 * Checks the provider predicates and small helpers against literal cards, with no files or
 * environment set up by the tests themselves. Each card comes from one builder that takes settings
 * JSON plus an optional category and optional meta, so a case can vary one source of evidence and
 * leave the others unset. The first test covers yes/no answers and account binding, the second
 * runs a table of per-app settings through the endpoint and key lookup, and the last covers model
 * suffixes and the removal of a provider's models.
 */
#include "clients/predicates.h"

#include <gtest/gtest.h>

namespace quvix::clients {
namespace {

Provider predicates_make(Json settings, std::optional<std::string> category = std::nullopt,
                         std::optional<ProviderMeta> meta = std::nullopt) {
    Provider p;
    p.id = "p";
    p.name = "P";
    p.settingsConfig = std::move(settings);
    p.category = std::move(category);
    p.meta = std::move(meta);
    return p;
}

// The parse result is dereferenced unchecked, so the text has to be metadata that from_text
// accepts.
ProviderMeta predicates_meta(const char* text) { return *ProviderMeta::from_text(text); }

TEST(ProviderPredicates, OfficialAndSignInAnswersAreExact) {
    const Provider google =
        predicates_make(Json::object(), std::nullopt, predicates_meta(R"({"partnerPromotionKey":"google-official"})"));
    // The two official checks differ on purpose here: a promotion key in the meta satisfies the
    // first but not the second, so they are not interchangeable.
    EXPECT_TRUE(is_official_provider(google));
    EXPECT_FALSE(provider_is_official(google));
    // The category is compared case-sensitively: "Official" does not count, while "official" does
    // further down.
    EXPECT_FALSE(is_official_provider(predicates_make(Json::object(), "Official")));

    // Copilot cards: only an object `provider` block can be written.
    EXPECT_TRUE(is_official_or_without_provider_block(predicates_make(Json::array())));
    EXPECT_TRUE(is_official_or_without_provider_block(predicates_make(Json{{"provider", "x"}})));
    // The official category decides even though the provider block is a proper object; the same
    // card without it gives false on the next line.
    EXPECT_TRUE(is_official_or_without_provider_block(predicates_make(Json{{"provider", Json::object()}}, "official")));
    EXPECT_FALSE(is_official_or_without_provider_block(predicates_make(Json{{"provider", Json::object()}})));

    EXPECT_TRUE(is_codex_oauth_provider(
        predicates_make(Json::object(), std::nullopt, predicates_meta(R"({"providerType":"codex_oauth"})"))));
    EXPECT_FALSE(is_xai_oauth_provider(
        predicates_make(Json::object(), std::nullopt, predicates_meta(R"({"providerType":"XAI_OAUTH"})"))));
    // No meta is set, so the base URL alone identifies the card; a number in that place must give
    // a plain false.
    EXPECT_TRUE(is_github_copilot_provider(
        predicates_make(Json{{"env", {{"ANTHROPIC_BASE_URL", "https://api.githubcopilot.com"}}}})));
    EXPECT_FALSE(is_github_copilot_provider(predicates_make(Json{{"env", {{"ANTHROPIC_BASE_URL", 5}}}})));

    const ProviderMeta managed =
        predicates_meta(R"({"authBinding":{"source":"managed_account","authProvider":"codex_oauth","accountId":"a1"},)"
                        R"("githubAccountId":"gh"})");
    EXPECT_EQ(resolve_bound_account_id(managed, "codex_oauth"), "a1");
    EXPECT_EQ(resolve_bound_account_id(managed, "xai_oauth"), std::nullopt);
    // The GitHub account has a field of its own, so it is found although the binding names
    // codex_oauth.
    EXPECT_EQ(resolve_bound_account_id(managed, "github_copilot"), "gh");
    // Same binding without the managed_account source: an account id alone does not bind.
    const ProviderMeta config_bound =
        predicates_meta(R"({"authBinding":{"authProvider":"codex_oauth","accountId":"a1"}})");
    EXPECT_EQ(resolve_bound_account_id(config_bound, "codex_oauth"), std::nullopt);
}

TEST(ProviderPredicates, EndpointAndKeyPerApp) {
    struct Case {
        AppType app;
        const char* settings;
        const char* base;
        const char* key;
    };
    const Case cases[] = {
        {AppType::Claude,
         R"({"env":{"ANTHROPIC_BASE_URL":"https://a//","ANTHROPIC_AUTH_TOKEN":"","ANTHROPIC_API_KEY":"k2"}})",
         "https://a", "k2"},
        {AppType::Claude, R"({"env":{"ANTHROPIC_AUTH_TOKEN":"","ANTHROPIC_API_KEY":"","OPENROUTER_API_KEY":"or"}})", "",
         "or"},
        {AppType::Claude, R"({"env":"text"})", "", ""},
        {AppType::Claude, R"({"env":{"GEMINI_API_KEY":"g"}})", "", ""},
        {AppType::Gemini,
         R"({"env":{"GOOGLE_GEMINI_BASE_URL":"https://g/","ANTHROPIC_API_KEY":"a","GOOGLE_API_KEY":"gk"}})",
         "https://g", "gk"},
        {AppType::Openclaw, R"({"baseUrl":"https://o","apiKey":5})", "https://o", ""},
        {AppType::Hermes, R"({"base_url":"https://h","api_key":" spaced "})", "https://h", " spaced "},
        {AppType::Opencode, R"({"options":{"baseURL":"https://oc/","apiKey":""}})", "https://oc", ""},
        {AppType::Kimi, R"({"provider":{"base_url":"https://k","api_key":"kk"}})", "https://k", "kk"},
        {AppType::Dsh, R"({"options":{"baseURL":"https://d","apiKey":"dk"}})", "https://d", "dk"},
        {AppType::Copilot, R"({"provider":{"baseUrl":"https://c","apiKey":"","bearerToken":"bt"}})", "https://c", "bt"},
        {AppType::Copilot,
         R"({"env":{"COPILOT_PROVIDER_BASE_URL":" https://e/ ","COPILOT_PROVIDER_BEARER_TOKEN":"eb"}})", "https://e",
         "eb"},
        {AppType::Codex,
         R"({"auth":{"OPENAI_API_KEY":"sk"},"config":"model_provider = \"x\"\n[model_providers.x]\nbase_url = \"https://x/v1/\"\n"})",
         "https://x/v1", "sk"},
        {AppType::Grokbuild,
         R"({"config":"[models]\ndefault = \"g\"\n[model.g]\nmodel = \"grok\"\nbase_url = \"https://x\"\nname = \"G\"\napi_key = \"gk\"\napi_backend = \"openai\"\ncontext_window = 1\n"})",
         "https://x", "gk"},
        // A key in a variable that is not set: the address still comes back, the key empty.
        {AppType::Grokbuild,
         R"({"config":"[models]\ndefault = \"g\"\n[model.g]\nmodel = \"grok\"\nbase_url = \"https://x/\"\nname = \"G\"\nenv_key = \"QUVIX_TEST_UNSET_GROK_KEY\"\napi_backend = \"openai\"\ncontext_window = 1\n"})",
         "https://x", ""},
    };
    for (const auto& c : cases) {
        auto [base, key] = extract_provider_endpoint_and_key(predicates_make(Json::parse(c.settings)), c.app);
        EXPECT_EQ(base, c.base) << c.settings;
        EXPECT_EQ(key, c.key) << c.settings;
    }
}

TEST(ProviderPredicates, SmallHelpersOfNeighbouringWriters) {
    EXPECT_EQ(strip_1m_model_suffix("  claude-x[1M] "), "claude-x");
    // The upper-case suffix is tried before the lower-case one: "m[1m][1M]" loses [1M], then [1m].
    // In the reverse order [1M] is not at the end when tried, so it stays.
    EXPECT_EQ(strip_1m_model_suffix("m[1m][1M]"), "m");
    EXPECT_EQ(strip_1m_model_suffix("m[1M][1m]"), "m[1M]");
    // Nothing is left before the suffix, so the answer is no model rather than an empty name.
    EXPECT_EQ(strip_1m_model_suffix("[1m]"), std::nullopt);
    // Outer spaces are trimmed before the suffix is cut, not after, so the inner space survives.
    EXPECT_EQ(strip_1m_model_suffix("m [1M]"), "m ");

    // Two entries match, so removal must go on after the first; "d" is not an object and has to be
    // passed over unharmed.
    Json models = Json::parse(R"({"b":{"provider":"p"},"a":{"provider":"q"},"c":{"provider":"p"},"d":1})");
    remove_kimi_models_of_provider(models, "p");
    EXPECT_EQ(models.dump(), R"({"a":{"provider":"q"},"d":1})");
}

} // namespace
} // namespace quvix::clients
