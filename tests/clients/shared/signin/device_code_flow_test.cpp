// The device-code flow's pacing and endings, without a vendor: what a poll may do at which
// time, what each OAuth error code does to the sign-in, and whose words an error speaks.

#include <gtest/gtest.h>

#include "clients/shared/signin/device_code_flow.h"

namespace {

using namespace quvix::clients::shared::signin;

std::optional<std::string> flow_test_words(SignInErrorKind kind, const std::string& text) {
    if (kind == SignInErrorKind::DeviceCodeExpired) return "vendor expired";
    if (kind == SignInErrorKind::TokenRequestFailed) return "vendor failed: " + text;
    return std::nullopt;
}

DeviceCodeGrant flow_test_grant(std::uint64_t expires_in, std::uint64_t interval) {
    return {"dc", "U-1", "https://v", expires_in, interval};
}

TEST(DeviceCodeFlow, KeptSignInsArePacedSlowedAndEnded) {
    DeviceCodeFlow flow(DeviceCodeRules{}, flow_test_words);
    const auto not_started = flow.error(SignInErrorKind::TokenRequestFailed, "unknown");
    const std::int64_t t0 = 1'000'000;
    auto grant = flow.begin(flow_test_grant(900, 5), "https://issuer/token", t0);
    EXPECT_EQ(grant.interval, 8u);
    EXPECT_EQ(grant.expires_in, 900u);

    // The first poll goes out at once, the next only after the interval.
    auto first = flow.admit_poll("dc", t0, not_started);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->send);
    EXPECT_EQ(first->poll_address, "https://issuer/token");
    EXPECT_FALSE(flow.admit_poll("dc", t0 + 7'999, not_started)->send);
    EXPECT_TRUE(flow.admit_poll("dc", t0 + 8'000, not_started)->send);

    // slow_down widens the interval by 5 s, never past 63 s, counted from the reply.
    EXPECT_EQ(flow.judge_error_code("dc", "slow_down", t0 + 8'000, not_started), std::nullopt);
    EXPECT_FALSE(flow.admit_poll("dc", t0 + 8'000 + 12'999, not_started)->send);
    EXPECT_TRUE(flow.admit_poll("dc", t0 + 8'000 + 13'000, not_started)->send);
    for (int i = 0; i < 20; ++i) (void)flow.judge_error_code("dc", "slow_down", t0, not_started);
    EXPECT_FALSE(flow.admit_poll("dc", t0 + 62'999, not_started)->send);
    EXPECT_TRUE(flow.admit_poll("dc", t0 + 63'000, not_started)->send);

    // Pending keeps the sign-in; an unknown code answers the vendor's error and keeps it too.
    EXPECT_EQ(flow.judge_error_code("dc", "authorization_pending", t0, not_started), std::nullopt);
    auto other = flow.judge_error_code("dc", "server_error", t0, flow.error(SignInErrorKind::TokenRequestFailed, "x"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->display(), "vendor failed: x");
    EXPECT_TRUE(flow.is_on("dc"));

    // The lifetime ends the sign-in in the vendor's words; a code never started is refused.
    auto late = flow.admit_poll("dc", t0 + 900'000, not_started);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().display(), "vendor expired");
    EXPECT_FALSE(flow.is_on("dc"));
    EXPECT_EQ(flow.admit_poll("dc", t0, not_started).error(), not_started);
}

// Several sign-ins may wait at once; one nobody polled to its end goes at the next start.
TEST(DeviceCodeFlow, AStartDropsTheSignInsPastTheirLifetime) {
    DeviceCodeFlow flow(DeviceCodeRules{}, flow_test_words);
    const std::int64_t t0 = 1'000'000;
    flow.begin({"short", "U-1", "https://v", 1, 5}, "p", t0);
    flow.begin({"long", "U-2", "https://v", 900, 5}, "p", t0);
    EXPECT_TRUE(flow.is_on("short"));
    EXPECT_TRUE(flow.is_on("long"));
    flow.begin({"next", "U-3", "https://v", 900, 5}, "p", t0 + 1'000);
    EXPECT_FALSE(flow.is_on("short"));
    EXPECT_TRUE(flow.is_on("long"));
    EXPECT_TRUE(flow.is_on("next"));
}

TEST(DeviceCodeFlow, AnnouncedTimesAreBoundedForThePage) {
    struct Case {
        std::uint64_t interval, expires_in, page_interval, page_lifetime;
    };
    for (const Case& c : std::vector<Case>{{5, 900, 8, 900}, {0, 0, 4, 1}, {90, 100'000, 63, 86'400}}) {
        DeviceCodeFlow flow(DeviceCodeRules{}, flow_test_words);
        auto grant = flow.begin(flow_test_grant(c.expires_in, c.interval), "p", 0);
        EXPECT_EQ(grant.interval, c.page_interval) << c.interval;
        EXPECT_EQ(grant.expires_in, c.page_lifetime) << c.expires_in;
    }
    // Without kept sign-ins the page gets the vendor's values and paces the polls itself.
    DeviceCodeFlow paced_by_page(DeviceCodeRules{.keep_logins = false}, nullptr);
    auto grant = paced_by_page.begin(flow_test_grant(900, 0), "p", 0);
    EXPECT_EQ(grant.interval, 0u);
    EXPECT_EQ(grant.expires_in, 900u);
    const auto refused = paced_by_page.error(SignInErrorKind::DeviceFlowNotStarted);
    EXPECT_TRUE(paced_by_page.admit_poll("never-started", 0, refused)->send);
    EXPECT_TRUE(paced_by_page.admit_poll("never-started", 0, refused)->send);
    EXPECT_EQ(paced_by_page.judge_error_code("x", "slow_down", 0, refused), std::nullopt);
}

TEST(DeviceCodeFlow, TheTestStubsIntervalReplacesTheVendorsUntilReset) {
    quvix::clients::shared::signin::detail::device_poll_interval.set(0);
    {
        DeviceCodeFlow flow(DeviceCodeRules{}, flow_test_words);
        const auto not_started = flow.error(SignInErrorKind::TokenRequestFailed, "unknown");
        auto grant = flow.begin(flow_test_grant(900, 5), "p", 0);
        EXPECT_EQ(grant.interval, 0u);
        EXPECT_TRUE(flow.admit_poll("dc", 0, not_started)->send);
        EXPECT_TRUE(flow.admit_poll("dc", 1, not_started)->send);
        // The lifetime still ends the sign-in.
        EXPECT_FALSE(flow.admit_poll("dc", 900'000, not_started));
    }
    quvix::clients::shared::signin::detail::device_poll_interval.set(std::nullopt);
    DeviceCodeFlow flow(DeviceCodeRules{}, flow_test_words);
    const auto not_started = flow.error(SignInErrorKind::TokenRequestFailed, "unknown");
    EXPECT_EQ(flow.begin(flow_test_grant(900, 5), "p", 0).interval, 8u);
    EXPECT_TRUE(flow.admit_poll("dc", 0, not_started)->send);
    EXPECT_FALSE(flow.admit_poll("dc", 1, not_started)->send);
}

TEST(DeviceCodeFlow, DenialExpiryAndCancelEndTheSignIn) {
    for (const char* code : {"access_denied", "expired_token"}) {
        DeviceCodeFlow flow(DeviceCodeRules{}, nullptr);
        flow.begin(flow_test_grant(900, 5), "p", 0);
        auto ended = flow.judge_error_code("dc", code, 0, flow.error(SignInErrorKind::Network, "n"));
        ASSERT_TRUE(ended) << code;
        // No vendor words: the shared ones.
        EXPECT_EQ(ended->display(), std::string(code) == "access_denied" ? "用户拒绝授权" : "设备码已过期");
        EXPECT_FALSE(flow.is_on("dc"));
    }
    DeviceCodeFlow flow(DeviceCodeRules{}, nullptr);
    flow.begin(flow_test_grant(900, 5), "p", 0);
    flow.begin({"dc2", "U-2", "https://v", 900, 5}, "p", 0);
    flow.cancel("dc");
    EXPECT_FALSE(flow.is_on("dc"));
    EXPECT_TRUE(flow.is_on("dc2"));
    flow.cancel_all();
    EXPECT_FALSE(flow.is_on("dc2"));

    // A start drops the sign-ins past their lifetime that nobody polled; live ones stay.
    DeviceCodeFlow kept(DeviceCodeRules{}, nullptr);
    kept.begin(flow_test_grant(10, 5), "p", 0);
    kept.begin({"dc2", "U-2", "https://v", 900, 5}, "p", 0);
    kept.begin({"dc3", "U-3", "https://v", 900, 5}, "p", 10'000);
    EXPECT_FALSE(kept.is_on("dc"));
    EXPECT_TRUE(kept.is_on("dc2"));
    EXPECT_TRUE(kept.is_on("dc3"));
}

} // namespace
