// The in-memory usage cache: one entry per key in four separate maps, and a map broken by a
// failure while it was being written.

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "app/usage_cache.h"

namespace quvix::app {
// Hands out a reference to the cache's own map rather than a copy, so a test can make a write fail
// inside the live cache.
struct UsageCacheTestAccess {
    static UsageCache::ProviderUsageMap& provider_usage(UsageCache& cache) { return cache.m_provider_usage; }
};
} // namespace quvix::app

namespace quvix::services::usage {
namespace {

// Passed to the cache's read calls as the callback run on a stored quota. Its empty result means
// the quota has no credits, while the read's own outer optional is empty when there is no entry.
std::optional<std::size_t> reset_credits_of(const SubscriptionQuota& quota) {
    if (!quota.resetCredits) return std::nullopt;
    return quota.resetCredits->expiresAt.size();
}

// A cached quota's reset credits; none without an entry or without credits.
std::optional<std::size_t> credits(const std::optional<std::optional<std::size_t>>& read) {
    // Flattens both kinds of absence into one, so a check that must tell a missing entry from one
    // without credits needs a different callback.
    return read ? *read : std::nullopt;
}

TEST(UsageCache, OneEntryPerExactKey) {
    app::UsageCache cache;
    app::store_provider_usage_cache(cache, AppType::Claude, "p1", UsageQueryResult::failure("first"));
    // Same app and id as the failure above: the later result must replace it, which the success
    // check below shows.
    app::store_provider_usage_cache(cache, AppType::Claude, "p1", UsageQueryResult::rows({}));
    app::store_provider_usage_cache(cache, AppType::Codex, "p1", UsageQueryResult::failure("codex"));
    EXPECT_TRUE(cache.provider_usage(AppType::Claude, "p1")->success);
    EXPECT_EQ(cache.provider_usage(AppType::Codex, "p1")->error, "codex");
    EXPECT_FALSE(cache.provider_usage(AppType::Gemini, "p1"));
    EXPECT_FALSE(cache.provider_usage(AppType::Claude, "P1"));

    SubscriptionQuota with_credits;
    // Present but with no expiry entries, so the count read back is 0 rather than nullopt.
    with_credits.resetCredits = ResetCredits{};
    app::store_codex_account_quota_cache(cache, "acct", with_credits);
    app::store_claude_account_quota_cache(cache, "acct", SubscriptionQuota{});
    app::store_subscription_quota_cache(cache, AppType::Gemini, SubscriptionQuota{});
    EXPECT_EQ(credits(cache.read_codex_account_quota("acct", reset_credits_of)), 0u);
    // Gemini has an entry without credits and Claude has no entry; both come out as nullopt.
    EXPECT_EQ(credits(cache.read_subscription_quota(AppType::Gemini, reset_credits_of)), std::nullopt);
    EXPECT_EQ(credits(cache.read_subscription_quota(AppType::Claude, reset_credits_of)), std::nullopt);
    // This quota was stored without credits, so the callback returns a constant and the result
    // shows only that the entry exists.
    EXPECT_TRUE(cache.read_claude_account_quota("acct", [](const SubscriptionQuota&) { return true; }));

    cache.remove_provider_usage(AppType::Codex, "p1");
    cache.remove_provider_usage(AppType::Codex, "never-there");
    EXPECT_FALSE(cache.provider_usage(AppType::Codex, "p1"));
    app::clear_usage_cache(cache);
    EXPECT_FALSE(cache.provider_usage(AppType::Claude, "p1"));
    EXPECT_EQ(credits(cache.read_codex_account_quota("acct", reset_credits_of)), std::nullopt);
    EXPECT_FALSE(cache.read_claude_account_quota("acct", [](const SubscriptionQuota&) { return true; }));
}

TEST(UsageCache, BrokenMapIsOutOfUseAloneForGood) {
    app::UsageCache cache;
    app::store_provider_usage_cache(cache, AppType::Claude, "p", UsageQueryResult::rows({}));
    app::store_subscription_quota_cache(cache, AppType::Codex, SubscriptionQuota{});
    // The exception must stay inside mutate: if it escaped, the test would end here.
    app::UsageCacheTestAccess::provider_usage(cache).mutate(
        [](auto&) { throw std::runtime_error("failed while writing"); });

    app::store_provider_usage_cache(cache, AppType::Claude, "q", UsageQueryResult::rows({}));
    EXPECT_FALSE(cache.provider_usage(AppType::Claude, "p"));
    EXPECT_FALSE(cache.provider_usage(AppType::Claude, "q"));
    cache.remove_provider_usage(AppType::Claude, "p");
    // Clearing must not bring the broken map back into use.
    app::clear_usage_cache(cache);
    EXPECT_FALSE(cache.provider_usage(AppType::Claude, "p"));
    // The other maps were not affected, before or after the clearing.
    SubscriptionQuota with_credit;
    // Two expiry entries, "a" and an empty one, give the count of 2 below; the quota stored
    // earlier had no credits, so 2 can only come from this store.
    with_credit.resetCredits = ResetCredits{{"a", {}}};
    app::store_subscription_quota_cache(cache, AppType::Codex, with_credit);
    EXPECT_EQ(credits(cache.read_subscription_quota(AppType::Codex, reset_credits_of)), 2u);
}

} // namespace
} // namespace quvix::services::usage
