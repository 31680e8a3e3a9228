// A quota answered from the usage cache, as the tray and the page read it once a vendor has
// answered: the cached subscription quota of a client (four windows, reset credits) and the
// quota of a Codex account, each turned into the tray's quota lines, and the cached record as
// the JSON the page receives. Goal: under 1 ms per answer. No vendor is asked.

#include <benchmark/benchmark.h>

#include <memory>

#include "app/usage_cache.h"
#include "services/tray/tray_quota.h"
#include "services/tray/tray_texts.h"

namespace {

using namespace quvix;

quvix::SubscriptionQuota cached_quota(const char* tool) {
    quvix::SubscriptionQuota q;
    q.tool = tool;
    q.success = true;
    q.credentialStatus = quvix::CredentialStatus::Valid;
    q.tiers = {{"five_hour", 12.5, "2026-01-01T05:00:00+00:00", {}, {}},
               {"seven_day", 40, "2026-01-07T00:00:00+00:00", {}, {}},
               {"seven_day_opus", 63.2, "2026-01-07T00:00:00+00:00", {}, {}},
               {"seven_day_sonnet", 5, std::nullopt, {}, {}}};
    q.resetCredits = quvix::ResetCredits{{"2026-02-01T00:00:00+00:00", std::nullopt}};
    q.planName = "Plus";
    q.queriedAt = 1'767'225'600'000;
    return q;
}

struct CachedQuotas {
    CachedQuotas() {
        for (AppType app : {AppType::Claude, AppType::Codex, AppType::Gemini, AppType::Grokbuild})
            cache->store_subscription_quota(app, cached_quota("codex"));
        for (int i = 0; i < 50; ++i)
            cache->store_codex_account_quota("acct-" + std::to_string(i), cached_quota("codex_oauth"));
    }
    std::shared_ptr<app::UsageCache> cache = std::make_shared<app::UsageCache>();
    services::tray::UsageCacheTrayView view{cache};
    services::tray::TrayTexts texts = services::tray::tray_texts_of("en", false);
};

void BM_QuotaFromCacheToTrayLines(benchmark::State& state) {
    CachedQuotas q;
    const services::tray::TrayQuotaSource subscription{services::tray::TrayQuotaSource::Kind::ToolSubscription, {}};
    const services::tray::TrayQuotaSource account{services::tray::TrayQuotaSource::Kind::CodexAccount, "acct-37"};
    std::size_t lines = 0;
    for (auto _ : state) {
        auto own = services::tray::cached_tray_quota_lines(q.view, AppType::Codex, "p", subscription, q.texts);
        auto bound = services::tray::cached_tray_quota_lines(q.view, AppType::Codex, "p", account, q.texts);
        lines += own.lines.size() + bound.lines.size();
        benchmark::DoNotOptimize(lines);
    }
    if (lines == 0) state.SkipWithError("no quota lines were read from the cache");
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_QuotaFromCacheToTrayLines)->Unit(benchmark::kMicrosecond);

void BM_QuotaFromCacheAsPageJson(benchmark::State& state) {
    CachedQuotas q;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto json = q.cache->read_subscription_quota(
            AppType::Codex, [](const quvix::SubscriptionQuota& c) { return to_json_compact(quvix::to_json(c)); });
        bytes += json ? json->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuotaFromCacheAsPageJson)->Unit(benchmark::kMicrosecond);

} // namespace
