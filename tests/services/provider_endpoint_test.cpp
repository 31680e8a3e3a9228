#include "services/provider_endpoint.h"

#include <gtest/gtest.h>

#include "clients/grokbuild/default_model.h"
#include "support/temp_home.h"

namespace quvix::services {
namespace {

constexpr std::string_view kClaude[] = {"/env/ANTHROPIC_BASE_URL"};

TEST(ProviderEndpoint, FirstStringPointerDecidesTrimmed) {
    Json cfg = Json::parse(R"({"env":{"N":5,"URL":"  https://api.example.com/v1//  "}})");
    constexpr std::string_view ptrs[] = {"/missing", "/env/N", "/env/URL"};
    auto r = base_url_from_pointers(cfg, ptrs);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "https://api.example.com/v1//");
}

TEST(ProviderEndpoint, MissingBaseUrlCases) {
    struct Case {
        const char* settings;
        std::vector<std::string_view> pointers;
    };
    const Case cases[] = {
        // A blank string stops the search; the good URL after it is never tried.
        {R"({"env":{"A":"   ","B":"https://b"}})", {"/env/A", "/env/B"}},
        {R"({})", {kClaude[0]}},
        {R"({"env":{"ANTHROPIC_BASE_URL":42}})", {kClaude[0]}},
        {R"("text")", {kClaude[0]}},
        {R"({"env":{"x":"y"}})", {"not-a-pointer"}},
        {R"({"env":{}})", {}},
    };
    for (const auto& c : cases) {
        auto r = base_url_from_pointers(Json::parse(c.settings), c.pointers);
        ASSERT_FALSE(r.has_value()) << c.settings;
        EXPECT_EQ(r.error(), AppError::message("Missing base_url"));
    }
}

constexpr const char* kGrok = R"(
[models]
default = " grok "
[model.grok]
model = " grok-4 "
base_url = "https://api.x.ai/v1//"
name = "Grok"
api_backend = "openai"
context_window = 256000
)";

TEST(GrokBuildDefaultModel, ReadsEntryAndRejectsBadShapes) {
    auto e = clients::grokbuild::grok_build_default_model_config(kGrok);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->model, "grok-4");
    EXPECT_EQ(e->base_url, "https://api.x.ai/v1");
    EXPECT_EQ(e->context_window, 256000);
    EXPECT_FALSE(e->api_key.has_value());

    EXPECT_FALSE(clients::grokbuild::grok_build_default_model_config("not = = toml").has_value());
    EXPECT_FALSE(clients::grokbuild::grok_build_default_model_config("[models]\ndefault = \"other\"\n").has_value());
    std::string bad_type = std::string(kGrok) + "api_key = 5\n";
    EXPECT_FALSE(clients::grokbuild::grok_build_default_model_config(bad_type).has_value());
}

TEST(GrokBuildEndpoint, ApiKeyWinsOverEnvironment) {
    test::ScopedEnv env;
    env.set("QUVIX_GROK_TEST_KEY", "from-env");
    std::string text = std::string(kGrok) + "api_key = \" k1 \"\nenv_key = \"QUVIX_GROK_TEST_KEY\"\n";
    auto r = grok_build_endpoint_and_key(text);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (std::pair<std::string, std::string>{"https://api.x.ai/v1", "k1"}));
}

TEST(GrokBuildEndpoint, EnvironmentKeyWhenApiKeyEmpty) {
    test::ScopedEnv env;
    std::string text = std::string(kGrok) + "api_key = \"  \"\nenv_key = \"QUVIX_GROK_TEST_KEY\"\n";
    env.set("QUVIX_GROK_TEST_KEY", "  secret  ");
    auto r = grok_build_endpoint_and_key(text);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->second, "secret");

    env.set("QUVIX_GROK_TEST_KEY", "   ");
    EXPECT_FALSE(grok_build_endpoint_and_key(text).has_value());
    env.unset("QUVIX_GROK_TEST_KEY");
    EXPECT_FALSE(grok_build_endpoint_and_key(text).has_value());
    EXPECT_FALSE(grok_build_endpoint_and_key(kGrok).has_value()); // neither key
    EXPECT_FALSE(grok_build_endpoint_and_key("garbage [").has_value());
}

} // namespace
} // namespace quvix::services
