// The default model entry of a Grok Build config.toml, and the endpoint and key it gives.

#include "clients/grokbuild/default_model.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quvix::clients::grokbuild {
namespace {

// [model.grok] comes last, so text appended to this constant becomes further keys of that table;
// the tests below rely on it. The padded values and the double slash at the end of the URL are
// there to be cleaned up by the reader.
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
    auto e = grok_build_default_model_config(kGrok);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->key, "grok");
    EXPECT_EQ(e->model, "grok-4");
    EXPECT_EQ(e->base_url, "https://api.x.ai/v1");
    EXPECT_EQ(e->context_window, 256000);
    EXPECT_FALSE(e->api_key.has_value());

    // Text that does not parse and a default without its table both give an empty result, with no
    // error to tell them apart.
    EXPECT_FALSE(grok_build_default_model_config("not = = toml").has_value());
    EXPECT_FALSE(grok_build_default_model_config("[models]\ndefault = \"other\"\n").has_value());
    // Types only: a window of 0 still reads (validation refuses it), one written as text does not.
    const std::string grok(kGrok);
    // The position is looked up in `grok` but the replacement is made on a fresh copy, so both
    // window cases start from the unchanged text.
    const std::string window = "context_window = 256000";
    auto zero = grok_build_default_model_config(
        std::string(grok).replace(grok.find(window), window.size(), "context_window = 0"));
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(zero->context_window, 0);
    EXPECT_FALSE(grok_build_default_model_config(
                     std::string(grok).replace(grok.find(window), window.size(), "context_window = \"256000\""))
                     .has_value());
    // Keys that are not texts are no keys, but the entry and its endpoint are still read.
    for (const char* keys : {"api_key = 5\n", "env_key = true\n", "api_key = [\"k\"]\nenv_key = \"  \"\n"}) {
        // Names the appended keys in a failure message, as the loop's checks are otherwise
        // identical.
        SCOPED_TRACE(keys);
        auto typed = grok_build_default_model_config(std::string(kGrok) + keys);
        ASSERT_TRUE(typed.has_value());
        EXPECT_EQ(typed->base_url, "https://api.x.ai/v1");
        EXPECT_FALSE(typed->api_key.has_value());
        EXPECT_FALSE(typed->env_key.has_value());
    }
}

// Both sources hold a usable key, so the result shows the priority: " k1 " from the file is
// trimmed to "k1" and "from-env" is ignored.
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
    // A blank api_key counts as absent and lets env_key take over, whose value is trimmed as well.
    std::string text = std::string(kGrok) + "api_key = \"  \"\nenv_key = \"QUVIX_GROK_TEST_KEY\"\n";
    env.set("QUVIX_GROK_TEST_KEY", "  secret  ");
    auto r = grok_build_endpoint_and_key(text);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->second, "secret");

    // A blank variable is treated like an unset one. With no key left there is no result at all,
    // not an endpoint with an empty key.
    env.set("QUVIX_GROK_TEST_KEY", "   ");
    EXPECT_FALSE(grok_build_endpoint_and_key(text).has_value());
    env.unset("QUVIX_GROK_TEST_KEY");
    EXPECT_FALSE(grok_build_endpoint_and_key(text).has_value());
    EXPECT_FALSE(grok_build_endpoint_and_key(kGrok).has_value()); // neither key
    EXPECT_FALSE(grok_build_endpoint_and_key("garbage [").has_value());
}

} // namespace
} // namespace quvix::clients::grokbuild
