/*
 * Checks the path from raw usage data to the quota text of a tray menu. One group feeds
 * percentages, usage rows and subscription answers to the line builders and compares text,
 * remaining value and reset time. Another checks which source a provider's settings select, and
 * the cache tests then use such a source to pick the entry that is read and turned into the same
 * kind of lines. Fakes, a real usage cache and fixed timestamps stand in for live queries, and the
 * tests share no state.
 */
#include "services/tray/tray_quota.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/usage_cache.h"
#include "core/text/time.h"
#include "services/tray/tray_model.h"
#include "support/scoped_time_zone.h"
#include "tray_fixture.h"

namespace quvix::services::tray {
namespace {

using quvix::SubscriptionQuota;
using quvix::UsageData;
using quvix::UsageQueryResult;

// Keeps the order of the lines, so comparing with an expected vector checks order and count as
// well as wording.
std::vector<std::string> texts_of(const TrayQuota& q) {
    std::vector<std::string> out;
    for (const auto& l : q.lines) out.push_back(l.text);
    return out;
}

TEST(TrayQuotaLines, WindowsTakeTheirLargestTierInDisplayOrder) {
    // The flag picks the wording: false gives "left" texts, true gives "used" texts.
    const auto en = tray_texts_of("en", false);
    // Both seven_day tiers feed the single Weekly line, and the larger utilization wins: 75 beats
    // 60, so 100 - 75 = 25% is left. The NaN tier adds no line. The input starts with a weekly
    // tier on purpose, to show that the output order does not come from the input.
    auto lines = tray_window_quota_lines(en, {{"seven_day", 60, {}},
                                              {"five_hour", 28, "2026-01-01T00:00:00Z"},
                                              {"seven_day_opus", 75, {}},
                                              {"gemini_pro", std::nan(""), {}},
                                              {"30_day", 10, {}}});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "5-hour 72% left");
    EXPECT_EQ(lines[0].resetsAt, "2026-01-01T00:00:00Z");
    EXPECT_EQ(lines[1].text, "Weekly 25% left");
    EXPECT_EQ(lines[2].text, "30-day 90% left");
}

TEST(TrayQuotaLines, RoundingUsedUpAndUsedPercentages) {
    struct Case {
        double utilization;
        bool used;
        std::string want;
        // Stays the percentage left even when the text shows the percentage used.
        double remaining;
    };
    // The remaining share is what gets rounded: 100 - 0.5 = 99.5 becomes 100, whereas rounding the
    // utilization first would give 99. At 99.6 the 0.4 left rounds to 0 and reads as used up, and
    // 120 is held at 0 instead of going negative. For -1e20 the added 100 vanishes in double
    // precision, which leaves exactly 1e20.
    const Case cases[] = {
        {99.6, false, "5-hour used up", 0},
        {99.4, false, "5-hour 1% left", 1},
        {99.4, true, "5-hour 99% used", 1},
        {120, false, "5-hour used up", 0},
        {0.5, false, "5-hour 100% left", 100},
        // A vendor's nonsense below zero still reads as a number, not as a wrapped integer.
        {-1e20, false, "5-hour 100000000000000000000% left", 1e20},
    };
    for (const auto& c : cases) {
        auto line = tray_window_line(tray_texts_of("en", c.used), "5-hour", c.utilization, {});
        EXPECT_EQ(line.text, c.want) << c.utilization;
        // Exact comparison of doubles works here because the expected values are whole numbers
        // after rounding.
        EXPECT_EQ(line.remaining, c.remaining) << c.utilization;
    }
}

TEST(TrayQuotaLines, UsageItemsBecomeWindowBalanceAndAmountLines) {
    const auto en = tray_texts_of("en", false);
    // The values in a row are positional: after the name and the reset text come a validity flag,
    // a message slot, then total, used, remaining and unit. So 40 of 100 used leaves 60%, and 45
    // remaining of 300 is 15%. The premium row has the same numbers as Copilot and still gives
    // nothing, so the name decides how a row is read. A negative total gives no line either.
    UsageQueryResult result = UsageQueryResult::rows({
        {"five_hour", R"({"resetsAt":"2030-01-01T00:00:00Z"})", {}, {}, 100, 40, {}, {}},
        {"weekly_limit", {}, {}, {}, 0, 5, {}, {}}, // no usable size: no line
        {"Copilot", {}, {}, {}, 300, {}, 45, "requests"},
        {"premium", {}, {}, {}, 300, {}, 45, "requests"}, // a window name without a size: no line
        {"Plan", {}, true, {}, {}, {}, 12.5, " USD "},
        {"Old", {}, false, {}, {}, {}, {}, {}},
        {"Spent", {}, {}, {}, {}, 3.456, {}, {}},
        {"Seats", {}, {}, {}, -1, {}, 3, "requests"},
    });
    auto quota = tray_quota_of_usage(en, result);
    // Spaces around the unit are trimmed, and amounts are rounded to two decimals, so 3.456 reads
    // 3.46.
    EXPECT_EQ(texts_of(quota), (std::vector<std::string>{"5-hour 60% left", "Credits 15% left", "Balance 12.50 USD",
                                                         "Plan expired", "Used 3.46"}));
    EXPECT_EQ(quota.lines[0].resetsAt, "2030-01-01T00:00:00Z");
    EXPECT_EQ(quota.lines[2].amount, "12.50 USD");
    // A positive balance has no percentage, so it carries infinity and compares above every real
    // percentage when the lowest line is looked for.
    EXPECT_TRUE(std::isinf(quota.lines[2].remaining));
    // An expired plan ranks below even a used up window, whose remaining value is 0.
    EXPECT_EQ(quota.lines[3].remaining, -1);

    // A failed query is reported as unavailable, while a successful one without rows simply shows
    // nothing.
    EXPECT_EQ(tray_quota_of_usage(en, UsageQueryResult::failure("x")),
              TrayQuota::unavailable(TrayQuotaStatus::QueryFailed));
    EXPECT_EQ(tray_quota_of_usage(en, UsageQueryResult::rows({})), TrayQuota::none());
    // Rows that give no line at all show nothing, not an empty line list.
    EXPECT_EQ(tray_quota_of_usage(en, UsageQueryResult::rows({{"five_hour", {}, {}, {}, 0, 30, {}, {}}})),
              TrayQuota::none());
    // Window names are exact: a differently cased one is an ordinary row, as is a row without
    // a plan name; 30 of 120 is a quarter of the window used.
    EXPECT_EQ(texts_of(tray_quota_of_usage(en, UsageQueryResult::rows({
                                                   {"Five_Hour", {}, {}, {}, 120, 30, {}, {}},
                                                   {"five_hour", {}, {}, {}, 120, 30, {}, {}},
                                                   {{}, {}, {}, {}, {}, 2, {}, {}},
                                               }))),
              (std::vector<std::string>{"5-hour 75% left", "Used 30.00", "Used 2.00"}));
    // Plain two-decimal formatting of -0.001 would print "-0.00"; the sign has to go. A missing
    // unit adds no suffix.
    EXPECT_EQ(format_tray_amount(-0.001, std::nullopt), "0.00");
    // A balance of exactly zero counts as nothing left: remaining is 0, not infinity, and no
    // separate amount is given.
    auto zero = usage_data_tray_line(en, {{}, {}, {}, {}, {}, {}, 0.0, {}});
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->remaining, 0);
    EXPECT_FALSE(zero->amount);
}

TEST(TrayQuotaLines, SubscriptionStatusesByCredential) {
    const auto en = tray_texts_of("en", false);
    // A default-constructed quota counts as unsuccessful, so the credential status alone decides
    // the four results below. With "not_found" the result is empty instead of an error.
    SubscriptionQuota failed;
    EXPECT_EQ(format_tray_usage_line(en, failed, "valid").status, TrayQuotaStatus::QueryFailed);
    EXPECT_EQ(format_tray_usage_line(en, failed, "expired").status, TrayQuotaStatus::SignInExpired);
    EXPECT_EQ(format_tray_usage_line(en, failed, "refresh_pending").status, TrayQuotaStatus::RefreshPending);
    EXPECT_EQ(format_tray_usage_line(en, failed, "not_found"), TrayQuota::none());
    // Tiers here carry a utilization percentage directly, unlike usage rows, which give used and
    // total: 90 means 10% left.
    SubscriptionQuota ok{true, {{"five_hour", 90, {}, {}, {}}}, {}, {}};
    EXPECT_EQ(texts_of(format_tray_usage_line(en, ok, "valid")), std::vector<std::string>{"5-hour 10% left"});
}

TEST(TrayQuotaLines, ResetLineUsesTimeTodayAndDateOtherwise) {
    const auto en = tray_texts_of("en", false);
    const auto now = std::chrono::system_clock::now();
    // Formats a moment relative to now; negative minutes give one in the past.
    auto at = [&](std::chrono::minutes later) {
        return core::text::format_rfc3339_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(now + later));
    };
    // The second line resets sooner but has 50% left. A result that names Weekly therefore proves
    // that the line with the least remaining is chosen, not the one with the earliest reset.
    auto quota_resetting = [&](std::string when, double remaining) {
        return TrayQuota::of_lines(
            {{"x", when, remaining, "Weekly", {}}, {"y", at(std::chrono::minutes(1)), 50, "5-hour", {}}});
    };
    // Two full days ahead can never fall on today's local date, so the date form is certain in
    // whatever zone the test runs.
    auto later = tray_quota_reset_line(en, quota_resetting(at(std::chrono::minutes(2 * 24 * 60)), 5), now);
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->starts_with("Weekly quota resets ")) << *later;
    EXPECT_EQ(later->find(" at "), std::string::npos);
    // Past, above 20, or unlabelled: no line.
    EXPECT_FALSE(tray_quota_reset_line(en, quota_resetting(at(-std::chrono::minutes(5)), 5), now));
    EXPECT_FALSE(tray_quota_reset_line(en, quota_resetting(at(std::chrono::minutes(5)), 25), now));
    // Remaining is 0, well under the limit of 20, yet without a window label or reset time there
    // is nothing to announce.
    EXPECT_FALSE(tray_quota_reset_line(en, TrayQuota::of_lines({{"Balance 0.00", {}, 0, {}, {}}}), now));
    // An unavailable quota returns its reason in place of a reset time.
    EXPECT_EQ(tray_quota_reset_line(en, TrayQuota::unavailable(TrayQuotaStatus::SignInExpired), now),
              "Quota unavailable: sign-in expired");

    // A minute after noon UTC is the same local day in every time zone: the 24-hour time.
    const auto noon = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        *core::text::parse_rfc3339("2030-06-15T12:00:00Z"));
    // Noon is midnight at UTC+12, so one minute later is still the same new day there; a minute
    // before noon would not be.
    auto soon = tray_quota_reset_line(en, TrayQuota::of_lines({{"x", "2030-06-15T12:01:00Z", 5, "Weekly", {}}}), noon);
    ASSERT_TRUE(soon);
    EXPECT_TRUE(soon->starts_with("Weekly quota resets at ")) << *soon;
    // Only the length of the "HH:MM" part is checked, because the hour depends on the machine's
    // zone.
    EXPECT_EQ(soon->size(), std::string_view("Weekly quota resets at ").size() + 5) << *soon;
}

#ifndef _WIN32
// In a fixed zone the exact texts show: a leap second is the next minute's start, a moment
// past the year 2262 is still a later date, half a second ahead is still later.
TEST(TrayQuotaLines, ResetLineReadsEveryRfc3339Moment) {
    // A POSIX zone string: named UTC, offset zero, no daylight saving. The object has to stay
    // alive for the whole test, since the expected texts depend on it.
    const test::ScopedLocalTimeZone zone("UTC0");
    const auto en = tray_texts_of("en", false);
    const auto noon = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        *core::text::parse_rfc3339("2030-06-15T12:00:00Z"));
    auto reset = [&](std::string when) {
        return tray_quota_reset_line(en, TrayQuota::of_lines({{"x", std::move(when), 5, "Weekly", {}}}), noon);
    };
    // 23:59:60 is read as 00:00:00 on June 16, which is no longer the day of noon, so the date
    // form is used.
    EXPECT_EQ(reset("2030-06-15T23:59:60Z"), "Weekly quota resets Jun 16");
    // Signed 64-bit nanoseconds since 1970 end in 2262, so this moment must be compared in a wider
    // or coarser form.
    EXPECT_EQ(reset("2300-01-02T03:04:05Z"), "Weekly quota resets Jan 2");
    // The comparison keeps the fraction while the text drops it, so a later moment can print the
    // same minute as now.
    EXPECT_EQ(reset("2030-06-15T12:00:00.5Z"), "Weekly quota resets at 12:00");
    // A reset exactly at now is not later, so it gives no line.
    EXPECT_FALSE(reset("2030-06-15T12:00:00Z"));
}
#endif

TEST(TrayQuotaSources, AccountsSubscriptionsAndScripts) {
    // Without a script value the provider has no meta at all; an empty template type leaves the
    // script's template unset.
    auto provider = [](std::optional<std::string> category, std::optional<bool> script,
                       std::string template_type = "") {
        Provider p;
        p.id = "p";
        p.category = std::move(category);
        if (script) {
            ProviderMeta meta;
            UsageScript s;
            s.enabled = *script;
            if (!template_type.empty()) s.templateType = template_type;
            meta.usage_script = s;
            p.meta = meta;
        }
        return p;
    };
    using Kind = TrayQuotaSource::Kind;
    EXPECT_EQ(tray_quota_source_of(AppType::Codex, provider({}, true)).kind, Kind::UsageScript);
    EXPECT_EQ(tray_quota_source_of(AppType::Codex, provider({}, false)).kind, Kind::None);
    // For an official provider an enabled script is not enough; only the official_subscription
    // template below turns it into a source.
    EXPECT_EQ(tray_quota_source_of(AppType::Claude, provider("official", true)).kind, Kind::None);
    EXPECT_EQ(tray_quota_source_of(AppType::Claude, provider("official", true, "official_subscription")).kind,
              Kind::ToolSubscription);

    // A Claude official provider bound to an account whose script is off has no source.
    Provider bound = provider("official", false);
    // Writing through meta relies on the script argument above having created it.
    bound.meta->authBinding = AuthBinding{AuthBindingSource::ManagedAccount, "claude_official", "acc-1"};
    EXPECT_EQ(tray_quota_source_of(AppType::Claude, bound).kind, Kind::None);
    // With the script entry gone, the account binding takes effect. A disabled script and an
    // absent one therefore mean different things: the first switches the quota off, the second
    // leaves it to the account.
    bound.meta->usage_script.reset();
    EXPECT_EQ(tray_quota_source_of(AppType::Claude, bound), (TrayQuotaSource{Kind::ClaudeAccount, "acc-1"}));
}

// A Codex card reads its account's quota when it signs in through Codex's own login: its
// settings carry the login and name no address of their own, and it is bound to an account.
// The provider type it was saved with does not decide.
TEST(TrayQuotaSources, CodexAccountFollowsTheLoginCardTest) {
    using Kind = TrayQuotaSource::Kind;
    // Settings and saved type vary while the bound account stays the same, so differing results
    // come from those two alone.
    auto card = [](Json settings, std::optional<std::string> type) {
        Provider p;
        p.id = "c";
        p.settingsConfig = std::move(settings);
        p.meta = ProviderMeta{};
        p.meta->providerType = std::move(type);
        p.meta->authBinding = AuthBinding{AuthBindingSource::ManagedAccount, "codex_oauth", "acc-7"};
        return p;
    };
    // An empty auth object is enough to count as carrying the login, and no provider type is set.
    const Provider login = card(Json{{"auth", Json::object()}}, std::nullopt);
    EXPECT_EQ(tray_quota_source_of(AppType::Codex, login), (TrayQuotaSource{Kind::CodexAccount, "acc-7"}));
    EXPECT_TRUE(is_official_tray_provider(AppType::Codex, login));
    EXPECT_FALSE(tray_switch_unsupported(AppType::Codex, login));

    // An address of its own makes it an API card, whatever its type says.
    const Provider routed =
        card(Json{{"auth", Json::object()}, {"baseUrl", "https://relay.example/v1"}}, "codex_oauth");
    EXPECT_EQ(tray_quota_source_of(AppType::Codex, routed).kind, Kind::None);
    EXPECT_FALSE(is_official_tray_provider(AppType::Codex, routed));
    EXPECT_TRUE(tray_switch_unsupported(AppType::Codex, routed));

    // Without a bound account there is nothing to read.
    Provider unbound = login;
    unbound.meta->authBinding.reset();
    EXPECT_EQ(tray_quota_source_of(AppType::Codex, unbound).kind, Kind::None);
}

TEST(TrayQuotaCacheReading, EachSourceReadsItsOwnEntry) {
    using Kind = TrayQuotaSource::Kind;
    const auto en = tray_texts_of("en", false);
    // Account ids, apps and app-plus-provider pairs are separate keys. Each entry holds different
    // content, so reading the wrong one changes the expected lines or credits.
    test_support::FakeTrayQuotaCache cache;
    cache.codex_accounts["acc"] = test_support::cached_quota({{"five_hour", 40}, {"seven_day", 90}}, 2);
    cache.claude_accounts["acc"] = test_support::failed_quota("expired", 5);
    cache.subscriptions[AppType::Gemini] = test_support::failed_quota("not_found", 3);
    cache.subscriptions[AppType::Codex] = test_support::failed_quota("refresh_pending");
    cache.usage[{AppType::Codex, "p"}] = UsageQueryResult::rows({{"Plan", {}, true, {}, {}, {}, 4, "USD"}});

    struct Case {
        AppType app;
        TrayQuotaSource source;
        TrayQuota quota;
        // Reset credits are looked up apart from the lines: Gemini shows no lines for "not_found"
        // but still reports its 3 credits, while the 5 stored with the Claude account are not
        // reported.
        std::optional<std::size_t> credits;
    };
    const std::vector<Case> cases{
        {AppType::Codex,
         {Kind::CodexAccount, "acc"},
         TrayQuota::of_lines({{"5-hour 60% left", {}, 60, "5-hour", {}}, {"Weekly 10% left", {}, 10, "Weekly", {}}}),
         2},
        // The same account id as a Claude account is another entry; Claude answers carry no credits here.
        {AppType::Claude, {Kind::ClaudeAccount, "acc"}, TrayQuota::unavailable(TrayQuotaStatus::SignInExpired), {}},
        {AppType::Gemini, {Kind::ToolSubscription, {}}, TrayQuota::none(), 3},
        {AppType::Codex, {Kind::ToolSubscription, {}}, TrayQuota::unavailable(TrayQuotaStatus::RefreshPending), {}},
        {AppType::Codex, {Kind::CodexAccount, "other"}, TrayQuota::none(), {}},
        {AppType::Codex,
         {Kind::UsageScript, {}},
         TrayQuota::of_lines({{"Balance 4.00 USD", {}, INFINITY, {}, "4.00 USD"}}),
         {}},
        {AppType::Codex, {Kind::None, {}}, TrayQuota::none(), {}},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(app_type_as_str(c.app)) + " " + std::to_string(int(c.source.kind));
        // The id "p" matters only for the usage script source, whose entry is stored under Codex
        // and "p". Infinity in the expected balance line compares equal to itself, so whole quotas
        // can be compared.
        EXPECT_EQ(cached_tray_quota_lines(cache, c.app, "p", c.source, en), c.quota) << what;
        EXPECT_EQ(cached_tray_reset_credits(cache, c.app, c.source), c.credits) << what;
    }
}

// A usage script's cached answer through the cache's own view: window rows need their exact
// name and a usable size, every other row goes to the row lines.
TEST(TrayQuotaCacheReading, UsageScriptAnswersFromTheUsageCache) {
    const auto en = tray_texts_of("en", false);
    const TrayQuotaSource script{TrayQuotaSource::Kind::UsageScript, {}};
    auto usage = std::make_shared<app::UsageCache>();
    // The view is created before anything is stored, so the reads below also show that it follows
    // the cache and does not work on an earlier copy.
    const UsageCacheTrayView view(usage);
    auto row = [](std::optional<std::string> plan, std::optional<double> used, std::optional<double> total) {
        UsageData d;
        d.planName = std::move(plan);
        d.used = used;
        d.total = total;
        return d;
    };
    app::store_provider_usage_cache(*usage, AppType::Claude, "failed", UsageQueryResult::failure("x"));
    // Marked successful but without any row list, which must read as nothing to show and not as a
    // failed query.
    app::store_provider_usage_cache(*usage, AppType::Claude, "no-data",
                                    UsageQueryResult{true, std::nullopt, std::nullopt});
    // Three ways for a window to lack a usable size: a total of 0, a missing used value and a NaN
    // total.
    app::store_provider_usage_cache(
        *usage, AppType::Claude, "empty",
        UsageQueryResult::rows(
            {row("five_hour", 30, 0), row("weekly_limit", std::nullopt, 10), row("seven_day", 1, std::nan(""))}));
    // The window row is stored second but its line comes first; the other rows follow in stored
    // order. 30 of 120 is 25% used, so 75% is left, while "Five_Hour" is no window name and shows
    // just its used amount, 1.00.
    app::store_provider_usage_cache(
        *usage, AppType::Claude, "mixed",
        UsageQueryResult::rows({row("balance", 5, std::nullopt), row("five_hour", 30, 120), row("Five_Hour", 1, 2),
                                row(std::nullopt, 2, std::nullopt)}));
    auto lines = [&](std::string_view id) { return cached_tray_quota_lines(view, AppType::Claude, id, script, en); };
    EXPECT_EQ(lines("none"), TrayQuota::none());
    EXPECT_EQ(lines("failed"), TrayQuota::unavailable(TrayQuotaStatus::QueryFailed));
    EXPECT_EQ(lines("no-data"), TrayQuota::none());
    EXPECT_EQ(texts_of(lines("empty")), std::vector<std::string>{});
    EXPECT_EQ(texts_of(lines("mixed")),
              (std::vector<std::string>{"5-hour 75% left", "Used 5.00", "Used 1.00", "Used 2.00"}));
}

TEST(TrayQuotaLines, WindowResetTimes) {
    struct Case {
        std::optional<std::string> extra;
        std::optional<std::string> reset;
    };
    // Two forms are accepted. A JSON object gives its resetsAt string unchanged, even when that is
    // no date, but a number there gives nothing. Any other text must itself be a complete RFC 3339
    // date-time, with a space allowed in place of the T. Leading whitespace rules out both forms,
    // while a newline after the JSON object does no harm. Second 60 passes as a leap second and 61
    // does not.
    for (const Case& c :
         {Case{std::nullopt, std::nullopt}, Case{R"({"resetsAt":"2026-01-02T03:04:05Z"})", "2026-01-02T03:04:05Z"},
          Case{R"({"resetsAt":"whenever"})", "whenever"}, Case{R"({"resetsAt":5})", std::nullopt},
          Case{"{broken", std::nullopt}, Case{"2026-01-02 03:04:05.5+08:00", "2026-01-02 03:04:05.5+08:00"},
          Case{"next week", std::nullopt}, Case{"{\"resetsAt\":\"soon\"}\n", "soon"},
          Case{" \n{\"resetsAt\":\"soon\"}", std::nullopt}, Case{"  2026-01-02T03:04:05Z\n", std::nullopt},
          // Every RFC 3339 date-time: a leap second, a year the clock's nanoseconds do not reach.
          Case{"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"}, Case{"2300-01-02T03:04:05Z", "2300-01-02T03:04:05Z"},
          Case{"2026-01-02T03:04:61Z", std::nullopt}})
        EXPECT_EQ(parse_usage_resets_at(c.extra), c.reset) << c.extra.value_or("<none>");
}

} // namespace
} // namespace quvix::services::tray
