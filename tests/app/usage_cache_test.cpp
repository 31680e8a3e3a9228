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
app::CachedLine<std::string> line_of(const app::UsageCache& cache, AppType app, std::string_view id) {
    return app::cached_provider_usage_line<std::string>(
        cache, app, id,
        [](const std::vector<app::TrayQuotaWindow>& windows) {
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
    app::UsageCache cache;
    app::store_provider_usage_cache(cache, AppType::Claude, "p1", UsageQueryResult::failure("first"));
    app::store_provider_usage_cache(cache, AppType::Claude, "p1", UsageQueryResult::rows({}));
    app::store_provider_usage_cache(cache, AppType::Codex, "p1", UsageQueryResult::failure("codex"));
    EXPECT_TRUE(cache.provider_usage(AppType::Claude, "p1")->success);
    EXPECT_EQ(cache.provider_usage(AppType::Codex, "p1")->error, "codex");
    EXPECT_FALSE(cache.has_provider_usage(AppType::Gemini, "p1"));
    EXPECT_FALSE(cache.has_provider_usage(AppType::Claude, "P1"));

    SubscriptionQuota with_credits;
    with_credits.resetCredits = ResetCredits{};
    app::store_codex_account_quota_cache(cache, "acct", with_credits);
    app::store_claude_account_quota_cache(cache, "acct", SubscriptionQuota{});
    app::store_subscription_quota_cache(cache, AppType::Gemini, SubscriptionQuota{});
    EXPECT_EQ(app::cached_codex_account_reset_credit_count(cache, "acct"), 0u);
    EXPECT_EQ(app::cached_subscription_reset_credit_count(cache, AppType::Gemini), std::nullopt);
    EXPECT_EQ(app::cached_subscription_reset_credit_count(cache, AppType::Claude), std::nullopt);
    auto claude = app::cached_claude_account_quota_line<std::string>(cache, "acct", [](const SubscriptionQuota&) {
        return app::CachedLine<std::string>{app::CachedLineKind::Nothing, {}, {}};
    });
    EXPECT_EQ(claude.kind, app::CachedLineKind::Nothing);

    cache.remove_provider_usage(AppType::Codex, "p1");
    cache.remove_provider_usage(AppType::Codex, "never-there");
    EXPECT_FALSE(cache.has_provider_usage(AppType::Codex, "p1"));
    app::clear_usage_cache(cache);
    EXPECT_FALSE(cache.has_provider_usage(AppType::Claude, "p1"));
    EXPECT_EQ(app::cached_codex_account_reset_credit_count(cache, "acct"), std::nullopt);
    auto after = app::cached_claude_account_quota_line<std::string>(cache, "acct", [](const SubscriptionQuota&) {
        return app::CachedLine<std::string>{app::CachedLineKind::Line, {"x"}, {}};
    });
    EXPECT_EQ(after.kind, app::CachedLineKind::NotCached);
}

TEST(UsageCache, ProviderLinesFromCachedRows) {
    app::UsageCache cache;
    EXPECT_EQ(line_of(cache, AppType::Claude, "none").kind, app::CachedLineKind::NotCached);

    app::store_provider_usage_cache(cache, AppType::Claude, "failed", UsageQueryResult::failure("x"));
    auto failed = line_of(cache, AppType::Claude, "failed");
    EXPECT_EQ(failed.kind, app::CachedLineKind::Failed);
    EXPECT_EQ(failed.credential_status, "valid");

    app::store_provider_usage_cache(cache, AppType::Claude, "no-data",
                                    UsageQueryResult{true, std::nullopt, std::nullopt});
    EXPECT_EQ(line_of(cache, AppType::Claude, "no-data").kind, app::CachedLineKind::Nothing);

    // A window row without a usable size gives nothing, and never goes to the row formatter.
    app::store_provider_usage_cache(
        cache, AppType::Claude, "empty",
        UsageQueryResult::rows({row("five_hour", 30, 0), row("weekly_limit", std::nullopt, 10)}));
    EXPECT_EQ(line_of(cache, AppType::Claude, "empty").kind, app::CachedLineKind::Nothing);

    app::store_provider_usage_cache(
        cache, AppType::Claude, "mixed",
        UsageQueryResult::rows({row("balance", 5, std::nullopt), row("five_hour", 30, 120), row("Five_Hour", 1, 2),
                                row(std::nullopt, 2, std::nullopt)}));
    auto mixed = line_of(cache, AppType::Claude, "mixed");
    EXPECT_EQ(mixed.kind, app::CachedLineKind::Line);
    EXPECT_EQ(mixed.segments, (std::vector<std::string>{"five_hour=25", "row:balance", "row:Five_Hour", "row:-"}));
}

TEST(UsageCache, WindowResetTimes) {
    struct Case {
        std::optional<std::string> extra;
        std::optional<std::string> reset;
    };
    for (const Case& c :
         {Case{std::nullopt, std::nullopt}, Case{R"( {"resetsAt":"2026-01-02T03:04:05Z"} )", "2026-01-02T03:04:05Z"},
          Case{R"({"resetsAt":"whenever"})", "whenever"}, Case{R"({"resetsAt":5})", std::nullopt},
          Case{"{broken", std::nullopt}, Case{" 2026-01-02 03:04:05.5+08:00 ", "2026-01-02 03:04:05.5+08:00"},
          Case{"next week", std::nullopt}}) {
        auto w = app::usage_row_to_tray_window(row("seven_day", 1, 4, c.extra));
        ASSERT_TRUE(w);
        EXPECT_EQ(w->resets_at, c.reset) << c.extra.value_or("<none>");
        EXPECT_EQ(w->used_percent, 25);
    }
    EXPECT_FALSE(app::usage_row_to_tray_window(row("seven_day", 1, std::nan(""))));
}

TEST(UsageCache, BrokenMapIsOutOfUseAloneForGood) {
    app::UsageCache cache;
    app::store_provider_usage_cache(cache, AppType::Claude, "p", UsageQueryResult::rows({}));
    app::store_subscription_quota_cache(cache, AppType::Codex, SubscriptionQuota{});
    cache.provider_usage_for_testing().mutate([](auto&) { throw std::runtime_error("failed while writing"); });
    EXPECT_TRUE(cache.provider_usage_for_testing().broken());

    app::store_provider_usage_cache(cache, AppType::Claude, "q", UsageQueryResult::rows({}));
    EXPECT_FALSE(cache.has_provider_usage(AppType::Claude, "p"));
    EXPECT_FALSE(cache.has_provider_usage(AppType::Claude, "q"));
    EXPECT_EQ(line_of(cache, AppType::Claude, "p").kind, app::CachedLineKind::NotCached);
    cache.remove_provider_usage(AppType::Claude, "p");
    app::clear_usage_cache(cache);
    // The other maps were not affected, before or after the clearing.
    SubscriptionQuota with_credit;
    with_credit.resetCredits = ResetCredits{{"a", {}}};
    app::store_subscription_quota_cache(cache, AppType::Codex, with_credit);
    EXPECT_EQ(app::cached_subscription_reset_credit_count(cache, AppType::Codex), 2u);
}

} // namespace
} // namespace quvix::services::usage
