// An Antigravity provider as a terminal plan: the private profile for a key, the signed-in
// account otherwise, and no value of the provider on the command line.

#include "clients/agy/launch.h"

#include <gtest/gtest.h>

#include "clients/agy/key_profile.h"
#include "support/temp_home.h"

namespace quvix::clients::agy {
namespace {

// Turns provider settings into a TerminalLaunchPlan and compares the command, variables and
// banner. A key leads to the provider's private profile folder, a model alone to the signed-in
// account with a model flag, and empty settings to plain "agy"; an endpoint without a key is
// refused.
Provider al_provider(Json settings) {
    Provider p;
    p.id = "p1";
    p.name = "My Gemini";
    p.settingsConfig = std::move(settings);
    return p;
}

TEST(AgyLaunchPlan, KeyProfileModelOrPlainAgy) {
    test::TempHome home;
    auto keyed = build_antigravity_launch(
        al_provider({{"env", {{"GEMINI_API_KEY", "sk-1"}, {"GOOGLE_GEMINI_BASE_URL", "https://g.example"}}},
                     {"config", {{"model", {{"name", "gemini-pro"}}}}}}));
    ASSERT_TRUE(keyed) << keyed.error();
    TerminalLaunchPlan expected;
    // The command names a variable, and fixed_env carries the folder path it stands for. The model
    // "gemini-pro" shows up nowhere in this plan, since a key profile keeps it in its settings
    // file.
    expected.command = R"(agy "--gemini_dir=%TANDRO_AGY_DIR%")";
    expected.env = {{"GEMINI_API_KEY", "sk-1"}, {"GOOGLE_GEMINI_BASE_URL", "https://g.example"}};
    expected.fixed_env = {{"TANDRO_AGY_DIR", get_agy_key_profile_dir("p1").string()}};
    expected.config_path = get_agy_key_profile_dir("p1");
    expected.banner = "Using a private Antigravity profile for this provider:";
    expected.program = "agy";
    EXPECT_EQ(*keyed, expected);

    // Here the model comes from GEMINI_MODEL in "env", not from "config" as above, and again
    // reaches the command through a variable.
    auto model_only = build_antigravity_launch(al_provider({{"env", {{"GEMINI_MODEL", "gemini-flash"}}}}));
    ASSERT_TRUE(model_only) << model_only.error();
    EXPECT_EQ(model_only->command, R"(agy "--model=%TANDRO_AGY_MODEL%")");
    EXPECT_EQ(model_only->fixed_env,
              (std::vector<std::pair<std::string, std::string>>{{"TANDRO_AGY_MODEL", "gemini-flash"}}));
    EXPECT_EQ(model_only->banner, "Starting Antigravity CLI with your signed-in account");
    EXPECT_FALSE(model_only->config_path);
    EXPECT_TRUE(model_only->env.empty());

    auto bare = build_antigravity_launch(al_provider(Json::object()));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->command, "agy");
    EXPECT_TRUE(bare->fixed_env.empty());
    EXPECT_EQ(bare->banner, "Starting Antigravity CLI with your signed-in account");

    // An endpoint without a key must not fall back to the signed-in account as the model-only case
    // does.
    auto refused = build_antigravity_launch(al_provider({{"env", {{"GOOGLE_GEMINI_BASE_URL", "https://g.example"}}}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Gemini 配置缺少必需字段: GEMINI_API_KEY (Gemini config missing required field: GEMINI_API_KEY)");
}

} // namespace
} // namespace quvix::clients::agy
