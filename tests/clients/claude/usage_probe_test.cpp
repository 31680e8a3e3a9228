#include <gtest/gtest.h>

#include <algorithm>

#include "clients/claude/usage_probe.h"
#include "clients/claude/usage_probe_testing.h"

namespace quvix::clients::claude {
namespace {

TEST(ClaudeUsageProbe, AccountKeyBeforeColon) {
    EXPECT_EQ(split_account_key_before_colon("abc:def:ghi"), "abc");
    EXPECT_EQ(split_account_key_before_colon("abc"), "abc");
    EXPECT_EQ(split_account_key_before_colon(":abc"), "");
}

TEST(ClaudeUsageProbe, ThrottleMarksOnlyWhenAsked) {
    reset_claude_usage_probe_throttle_for_testing();
    EXPECT_FALSE(claude_usage_probe_recent("k1", false));
    EXPECT_FALSE(claude_usage_probe_recent("k1", false)) << "asking without marking leaves no trace";
    EXPECT_FALSE(claude_usage_probe_recent("k1", true));
    EXPECT_TRUE(claude_usage_probe_recent("k1", true));
    EXPECT_FALSE(claude_usage_probe_recent("k2", false)) << "per account key";
    reset_claude_usage_probe_throttle_for_testing();
}

TEST(ClaudeUsageProbe, ChildEnvironment) {
    ClaudeCliEnv env;
    scrub_claude_cli_env(
        env, {"ANTHROPIC_DEFAULT_SONNET_MODEL", "CLAUDE_CODE_USE_X", "ANTHROPIC", "PATH", "CLAUDE_CODE_OTHER"});
    auto removed = [&](const char* name) {
        return std::find(env.remove.begin(), env.remove.end(), name) != env.remove.end();
    };
    EXPECT_TRUE(removed("ANTHROPIC_DEFAULT_SONNET_MODEL"));
    EXPECT_TRUE(removed("CLAUDE_CODE_USE_X"));
    EXPECT_TRUE(removed("ANTHROPIC_API_KEY"));
    EXPECT_TRUE(removed("CLAUDE_CODE_ENTRYPOINT"));
    EXPECT_FALSE(removed("ANTHROPIC")) << "the prefix includes its underscore";
    EXPECT_FALSE(removed("PATH"));
    EXPECT_FALSE(removed("CLAUDE_CODE_OTHER"));

    struct Case {
        std::optional<std::string> proxy;
        bool user_no_proxy;
        std::map<std::string, std::string> set;
    };
    const std::string local = "localhost,127.0.0.1,::1";
    const std::string p = "http://127.0.0.1:7890";
    const Case cases[] = {
        {std::nullopt, false, {}},
        {"socks5://127.0.0.1:1080", false, {}},
        {"not a url", false, {}},
        {" " + p + " ",
         false,
         {{"HTTPS_PROXY", p},
          {"https_proxy", p},
          {"HTTP_PROXY", p},
          {"http_proxy", p},
          {"NO_PROXY", local},
          {"no_proxy", local}}},
        {p, true, {{"HTTPS_PROXY", p}, {"https_proxy", p}, {"HTTP_PROXY", p}, {"http_proxy", p}}},
    };
    for (const auto& c : cases) {
        ClaudeCliEnv e;
        apply_claude_cli_proxy_env(e, c.proxy, c.user_no_proxy);
        EXPECT_EQ(e.set, c.set) << c.proxy.value_or("none");
    }
}

TEST(ClaudeUsageProbe, CachedRecordOfOneAccount) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> fetched;
    };
    const Case cases[] = {
        {R"({"cachedUsageUtilization":{"accountUuid":"u","fetchedAtMs":1700000000000,"utilization":{}}})",
         1700000000000},
        {R"({"cachedUsageUtilization":{"accountUuid":"u","fetchedAtMs":1.7e12,"utilization":{}}})", 1700000000000},
        {R"({"cachedUsageUtilization":{"accountUuid":"u","fetchedAtMs":-12.9,"utilization":{}}})", -12},
        {R"({"cachedUsageUtilization":{"accountUuid":"u","fetchedAtMs":18446744073709551615,"utilization":{}}})",
         INT64_MAX},
        {R"({"cachedUsageUtilization":{"accountUuid":"u","fetchedAtMs":1e300,"utilization":{}}})", INT64_MAX},
        {R"({"cachedUsageUtilization":{"accountUuid":"other","fetchedAtMs":1,"utilization":{}}})", std::nullopt},
        {R"({"cachedUsageUtilization":{"accountUuid":"u","fetchedAtMs":"1","utilization":{}}})", std::nullopt},
        {R"({"cachedUsageUtilization":{"accountUuid":"u","fetchedAtMs":1,"utilization":[]}})", std::nullopt},
        {R"({"cachedUsageUtilization":{"accountUuid":"u","fetchedAtMs":1}})", std::nullopt},
        {R"({"cachedUsageUtilization":[]})", std::nullopt},
        {R"([])", std::nullopt},
        {R"({"cachedUsageUtilization":)", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_claude_cached_usage_for(c.text, "u");
        ASSERT_EQ(got.has_value(), c.fetched.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(got->fetched_at_ms, *c.fetched) << c.text;
        }
    }
}

} // namespace
} // namespace quvix::clients::claude
