#pragma once
// The quota lines the tray shows next to an app: where a provider's quota is read from, the
// cached answers turned into lines in the tray language, and the "resets at" line. Nothing
// here asks a vendor: only the usage cache is read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/usage_cache.h"
#include "records/app_type.h"
#include "records/provider.h"
#include "records/usage_result.h"
#include "services/tray/tray_texts.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::services::tray {

struct TrayQuotaLine {
    std::string text;
    std::optional<std::string> resetsAt;
    // Percent left of a window line; +inf for a positive balance or a used amount; 0 for a
    // zero or negative balance; -1 for an expired plan.
    double remaining = 0;
    std::optional<std::string> label;
    std::optional<std::string> amount; // the formatted balance of a positive balance line
    bool operator==(const TrayQuotaLine&) const = default;
};

enum class TrayQuotaStatus : std::uint8_t { QueryFailed, SignInExpired, RefreshPending };

// None, unavailable with a status, or a non-empty list of lines.
struct TrayQuota {
    enum class Kind : std::uint8_t { None, Unavailable, Lines } kind = Kind::None;
    TrayQuotaStatus status = TrayQuotaStatus::QueryFailed;
    std::vector<TrayQuotaLine> lines;

    static TrayQuota none() { return {}; }
    static TrayQuota unavailable(TrayQuotaStatus s) { return {Kind::Unavailable, s, {}}; }
    static TrayQuota of_lines(std::vector<TrayQuotaLine> l) {
        if (l.empty()) return {};
        return {Kind::Lines, TrayQuotaStatus::QueryFailed, std::move(l)};
    }
    bool operator==(const TrayQuota&) const = default;
};

std::string_view tray_quota_status_text(const TrayTexts& texts, TrayQuotaStatus status);

struct TrayQuotaSource {
    enum class Kind : std::uint8_t {
        None,
        CodexAccount,
        ClaudeAccount,
        ToolSubscription,
        UsageScript
    } kind = Kind::None;
    std::string account_id; // the two account kinds
    bool operator==(const TrayQuotaSource&) const = default;
};

bool is_official_tray_provider(AppType app, const Provider& provider);
bool is_official_subscription_provider(AppType app, const Provider& provider);
std::optional<std::string> claude_official_account_of(AppType app, const Provider& provider);
TrayQuotaSource tray_quota_source_of(AppType app, const Provider& provider);

// One tier of a window quota: name, utilization in percent, reset time.
struct TrayTier {
    std::string name;
    double utilization = 0;
    std::optional<std::string> resetsAt;
};

bool is_tray_quota_window(std::string_view name);
TrayQuotaLine tray_window_line(const TrayTexts& texts, std::string_view label, double utilization,
                               std::optional<std::string> resets_at);
std::vector<TrayQuotaLine> tray_window_quota_lines(const TrayTexts& texts, const std::vector<TrayTier>& tiers);
std::optional<TrayQuotaLine> usage_data_tray_line(const TrayTexts& texts, const quvix::UsageData& item);
std::string format_tray_amount(double value, std::optional<std::string_view> unit);
std::optional<std::string> parse_usage_resets_at(const std::optional<std::string>& extra);

// A cached subscription quota with the state of the credential it was asked with
// ("valid", "expired", "refresh_pending", "not_found", "parse_error").
TrayQuota format_tray_usage_line(const TrayTexts& texts, const quvix::SubscriptionQuota& quota,
                                 std::string_view credential_status);
// A cached provider usage answer.
TrayQuota tray_quota_of_usage(const TrayTexts& texts, const quvix::UsageQueryResult& result);

// A subscription or account quota as the usage cache keeps it, as far as the tray reads it.
struct CachedSubscriptionQuota {
    quvix::SubscriptionQuota quota;
    std::string credential_status = "valid";
    // How many quota resets the answer offered; none when it carried no reset credits.
    std::optional<std::size_t> reset_credits;
};

// What the tray reads from the usage cache, and the entries it drops when a provider no
// longer reads them. Every lookup answers none for a key with nothing cached.
class TrayQuotaCache {
  public:
    virtual ~TrayQuotaCache() = default;
    virtual std::optional<quvix::UsageQueryResult> provider_usage(AppType app, std::string_view provider_id) const = 0;
    virtual std::optional<CachedSubscriptionQuota> subscription_quota(AppType app) const = 0;
    virtual std::optional<CachedSubscriptionQuota> codex_account_quota(std::string_view account_id) const = 0;
    virtual std::optional<CachedSubscriptionQuota> claude_account_quota(std::string_view account_id) const = 0;
    virtual void remove_subscription_quota(AppType app) = 0;
    virtual void remove_provider_usage(AppType app, std::string_view provider_id) = 0;
};

// The application's usage cache seen by the tray.
class UsageCacheTrayView final : public TrayQuotaCache {
  public:
    explicit UsageCacheTrayView(std::shared_ptr<app::UsageCache> cache) : m_cache(std::move(cache)) {}
    std::optional<quvix::UsageQueryResult> provider_usage(AppType app, std::string_view provider_id) const override;
    std::optional<CachedSubscriptionQuota> subscription_quota(AppType app) const override;
    std::optional<CachedSubscriptionQuota> codex_account_quota(std::string_view account_id) const override;
    std::optional<CachedSubscriptionQuota> claude_account_quota(std::string_view account_id) const override;
    void remove_subscription_quota(AppType app) override;
    void remove_provider_usage(AppType app, std::string_view provider_id) override;

  private:
    std::shared_ptr<app::UsageCache> m_cache;
};

// The cache the tray reads: a `TrayQuotaCache` registered with the application when there is
// one, else a view of the state's usage cache.
std::shared_ptr<TrayQuotaCache> tray_quota_cache(app::Application& app, const app::AppState& state);

// What the cache holds for the source: the account's or the tool's quota, or the provider's
// usage answer; none when nothing is cached.
TrayQuota cached_tray_quota_lines(const TrayQuotaCache& cache, AppType app, std::string_view provider_id,
                                  const TrayQuotaSource& source, const TrayTexts& texts);
// The reset credits the cached quota of a Codex account or of the tool subscription offers;
// none for the other sources and when the cached answer carried none.
std::optional<std::size_t> cached_tray_reset_credits(const TrayQuotaCache& cache, AppType app,
                                                     const TrayQuotaSource& source);

// The status text of an unavailable quota, or the reset moment of the lowest line below 20.
// `now` and the date formatting use the local time zone.
std::optional<std::string> tray_quota_reset_line(const TrayTexts& texts, const TrayQuota& quota,
                                                 std::chrono::system_clock::time_point now);

} // namespace quvix::services::tray
