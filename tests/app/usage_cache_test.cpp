// The in-memory usage cache: one entry per key in four separate maps, the tray's quota
// lines built from cached rows, and a map broken by a failure while it was being written.

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/usage_cache.h"

namespace quvix::services::usage {
namespace {

UsageData row(std::optional<std::string> plan, std::optional<double> used, std::optional<double> total,
              std::optional<std::string> extra = std::nullopt) {
    UsageData d;
    d.planName = std::move(plan);
    d.used = used;
    d.total = total;
    d.extra = std::move(extra);
    return d;
}

// Stand-ins for the tray's formatters: a window becomes "name=percent", a row "row:plan".
CachedLine<std::string> line_of(const UsageCache& cache, AppType app, std::string_view id) {
    return cached_provider_usage_line<std::string>(
        cache, app, id,
        [](const std::vector<TrayQuotaWindow>& windows) {
            std::vector<std::string> out;
            for (const auto& w : windows) out.push_back(fmt::format("{}={}", w.name, w.used_percent));
            return out;
        },
        [](const UsageData& d) -> std::optional<std::string> {
            if (!d.used && !d.remaining) return std::nullopt;
            return "row:" + d.planName.value_or("-");
        });
}

TEST(UsageCache, OneEntryPerExactKey) {
    UsageCache cache;
    store_provider_usage_cache(cache, AppType::Claude, "p1", UsageQueryResult::failure("first"));
    store_provider_usage_cache(cache, AppType::Claude, "p1", UsageQueryResult::rows({}));
    store_provider_usage_cache(cache, AppType::Codex, "p1", UsageQueryResult::failure("codex"));
    EXPECT_TRUE(cache.provider_usage(AppType::Claude, "p1")->success);
    EXPECT_EQ(cache.provider_usage(AppType::Codex, "p1")->error, "codex");
    EXPECT_FALSE(cache.has_provider_usage(AppType::Gemini, "p1"));
    EXPECT_FALSE(cache.has_provider_usage(AppType::Claude, "P1"));

    SubscriptionQuota with_credits;
    with_credits.resetCredits = ResetCredits{};
    store_codex_account_quota_cache(cache, "acct", with_credits);
    store_claude_account_quota_cache(cache, "acct", SubscriptionQuota{});
    store_subscription_quota_cache(cache, AppType::Gemini, SubscriptionQuota{});
    EXPECT_EQ(cached_codex_account_reset_credit_count(cache, "acct"), 0u);
    EXPECT_EQ(cached_subscription_reset_credit_count(cache, AppType::Gemini), std::nullopt);
    EXPECT_EQ(cached_subscription_reset_credit_count(cache, AppType::Claude), std::nullopt);
    auto claude = cached_claude_account_quota_line<std::string>(cache, "acct", [](const SubscriptionQuota&) {
        return CachedLine<std::string>{CachedLineKind::Nothing, {}, {}};
    });
    EXPECT_EQ(claude.kind, CachedLineKind::Nothing);

    cache.remove_provider_usage(AppType::Codex, "p1");
    cache.remove_provider_usage(AppType::Codex, "never-there");
    EXPECT_FALSE(cache.has_provider_usage(AppType::Codex, "p1"));
    clear_usage_cache(cache);
    EXPECT_FALSE(cache.has_provider_usage(AppType::Claude, "p1"));
    EXPECT_EQ(cached_codex_account_reset_credit_count(cache, "acct"), std::nullopt);
    auto after = cached_claude_account_quota_line<std::string>(cache, "acct", [](const SubscriptionQuota&) {
        return CachedLine<std::string>{CachedLineKind::Line, {"x"}, {}};
    });
    EXPECT_EQ(after.kind, CachedLineKind::NotCached);
}

TEST(UsageCache, ProviderLinesFromCachedRows) {
    UsageCache cache;
    EXPECT_EQ(line_of(cache, AppType::Claude, "none").kind, CachedLineKind::NotCached);

    store_provider_usage_cache(cache, AppType::Claude, "failed", UsageQueryResult::failure("x"));
    auto failed = line_of(cache, AppType::Claude, "failed");
    EXPECT_EQ(failed.kind, CachedLineKind::Failed);
    EXPECT_EQ(failed.credential_status, "valid");

    store_provider_usage_cache(cache, AppType::Claude, "no-data", UsageQueryResult{true, std::nullopt, std::nullopt});
    EXPECT_EQ(line_of(cache, AppType::Claude, "no-data").kind, CachedLineKind::Nothing);

    // A window row without a usable size gives nothing, and never goes to the row formatter.
    store_provider_usage_cache(cache, AppType::Claude, "empty",
                               UsageQueryResult::rows({row("five_hour", 30, 0), row("weekly_limit", std::nullopt, 10)}));
    EXPECT_EQ(line_of(cache, AppType::Claude, "empty").kind, CachedLineKind::Nothing);

    store_provider_usage_cache(
        cache, AppType::Claude, "mixed",
        UsageQueryResult::rows({row("balance", 5, std::nullopt), row("five_hour", 30, 120), row("Five_Hour", 1, 2),
                                row(std::nullopt, 2, std::nullopt)}));
    auto mixed = line_of(cache, AppType::Claude, "mixed");
    EXPECT_EQ(mixed.kind, CachedLineKind::Line);
    EXPECT_EQ(mixed.segments, (std::vector<std::string>{"five_hour=25", "row:balance", "row:Five_Hour", "row:-"}));
}

TEST(UsageCache, WindowResetTimes) {
    struct Case {
        std::optional<std::string> extra;
        std::optional<std::string> reset;
    };
    for (const Case& c : {Case{std::nullopt, std::nullopt},
                          Case{R"( {"resetsAt":"2026-01-02T03:04:05Z"} )", "2026-01-02T03:04:05Z"},
                          Case{R"({"resetsAt":"whenever"})", "whenever"}, Case{R"({"resetsAt":5})", std::nullopt},
                          Case{"{broken", std::nullopt}, Case{" 2026-01-02 03:04:05.5+08:00 ", "2026-01-02 03:04:05.5+08:00"},
                          Case{"next week", std::nullopt}}) {
        auto w = usage_row_to_tray_window(row("seven_day", 1, 4, c.extra));
        ASSERT_TRUE(w);
        EXPECT_EQ(w->resets_at, c.reset) << c.extra.value_or("<none>");
        EXPECT_EQ(w->used_percent, 25);
    }
    EXPECT_FALSE(usage_row_to_tray_window(row("seven_day", 1, std::nan(""))));
}

TEST(UsageCache, BrokenMapIsOutOfUseAloneForGood) {
    UsageCache cache;
    store_provider_usage_cache(cache, AppType::Claude, "p", UsageQueryResult::rows({}));
    store_subscription_quota_cache(cache, AppType::Codex, SubscriptionQuota{});
    cache.provider_usage_for_testing().mutate([](auto&) { throw std::runtime_error("failed while writing"); });
    EXPECT_TRUE(cache.provider_usage_for_testing().broken());

    store_provider_usage_cache(cache, AppType::Claude, "q", UsageQueryResult::rows({}));
    EXPECT_FALSE(cache.has_provider_usage(AppType::Claude, "p"));
    EXPECT_FALSE(cache.has_provider_usage(AppType::Claude, "q"));
    EXPECT_EQ(line_of(cache, AppType::Claude, "p").kind, CachedLineKind::NotCached);
    cache.remove_provider_usage(AppType::Claude, "p");
    clear_usage_cache(cache);
    // The other maps were not affected, before or after the clearing.
    SubscriptionQuota with_credit;
    with_credit.resetCredits = ResetCredits{{"a", {}}};
    store_subscription_quota_cache(cache, AppType::Codex, with_credit);
    EXPECT_EQ(cached_subscription_reset_credit_count(cache, AppType::Codex), 2u);
}

} // namespace
} // namespace quvix::services::usage
