/*
 * Turns cached usage answers into the short quota lines of the tray. tray_quota_source_of decides
 * which cache entry speaks for a provider, and cached_tray_quota_lines reads that entry and passes
 * it to format_tray_usage_line or, for a usage script, to tray_quota_of_usage. Both send named
 * windows through tray_window_quota_lines, so order, labels and rounding agree whichever way the
 * numbers came. tray_quota_reset_line runs last, on finished lines, and relies on the remaining
 * value and label stored in them. Missing data travels as an empty optional or a quota of kind
 * None, which is kept apart from a failed query.
 */
#include "services/tray/tray_quota.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/application.h"
#include "clients/predicates.h"
#include "clients/registry.h"
#include "core/codec/json.h"
#include "core/text/time.h"
#include "core/text/unicode.h"
#include "database/local_time.h"

namespace quvix::services::tray {
namespace {

using quvix::UsageData;
using quvix::UsageQueryResult;

// Compares above every percentage, so a line carrying it cannot pass the below-20 test in
// tray_quota_reset_line.
constexpr double kInfinite = std::numeric_limits<double>::infinity();

// One line of the tray menu: the tier names that compete for it and the text that labels it.
struct QuotaWindow {
    // Slots left out in the table are empty views, which is why window_has skips empty names.
    std::array<std::string_view, 4> names;
    // A pointer to member lets the table be a compile-time constant while the language is chosen
    // per call, through texts.*label.
    std::string_view TrayTexts::*label;
};

// In display order.
constexpr std::array<QuotaWindow, 9> kWindows{{
    {{"five_hour"}, &TrayTexts::label5h},
    {{"weekly_limit", "seven_day", "seven_day_opus", "seven_day_sonnet"}, &TrayTexts::labelWeekly},
    {{"seven_day_fable"}, &TrayTexts::labelFable},
    {{"monthly", "30_day"}, &TrayTexts::labelMonthly},
    {{"credits"}, &TrayTexts::labelCredits},
    {{"gemini_pro"}, &TrayTexts::labelPro},
    {{"gemini_flash"}, &TrayTexts::labelFlash},
    {{"gemini_flash_lite"}, &TrayTexts::labelFlashLite},
    {{"premium"}, &TrayTexts::labelPremium},
}};

// Without the empty check, a tier with an empty name would match every window that lists fewer
// than four names.
bool window_has(const QuotaWindow& window, std::string_view name) {
    return std::any_of(window.names.begin(), window.names.end(),
                       [&](std::string_view n) { return !n.empty() && n == name; });
}

// This and usage_script_disabled are not opposites: both are false when the provider has no usage
// script. An absent script therefore neither starts a script source nor switches an account source
// off.
bool usage_script_enabled(const Provider& p) { return p.meta && p.meta->usage_script && p.meta->usage_script->enabled; }
bool usage_script_disabled(const Provider& p) {
    return p.meta && p.meta->usage_script && !p.meta->usage_script->enabled;
}

// Halves away from zero, as std::round does.
double round_percent(double value) { return std::round(value); }

// Two is a minimum width: 7 becomes 07, and longer numbers are not cut.
std::string two_digits(int v) { return fmt::format("{:02}", v); }

// The few strftime fields the tray's patterns use, written the same on every platform:
// "%-m" and "%-d" unpadded, "%d" "%m" "%H" "%M" padded, "%b" the English month abbreviation.
std::string format_tray_moment(std::string_view pattern, const std::tm& tm) {
    static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A percent sign at the very end has no field after it and is copied as it stands. With
        // month index 2, day 5 and 09:07, the pattern %-m/%-d %H:%M gives 3/5 09:07.
        if (pattern[i] != '%' || i + 1 >= pattern.size()) {
            out += pattern[i];
            continue;
        }
        char field = pattern[++i];
        bool unpadded = false;
        // The hyphen counts as a flag only when a field letter follows; a pattern ending in %-
        // falls to the default case and is written back unchanged. Only m and d look at the flag.
        if (field == '-' && i + 1 < pattern.size()) {
            unpadded = true;
            field = pattern[++i];
        }
        switch (field) {
        case 'm':
            out += unpadded ? std::to_string(tm.tm_mon + 1) : two_digits(tm.tm_mon + 1);
            break;
        case 'd':
            out += unpadded ? std::to_string(tm.tm_mday) : two_digits(tm.tm_mday);
            break;
        case 'H':
            out += two_digits(tm.tm_hour);
            break;
        case 'M':
            out += two_digits(tm.tm_min);
            break;
        case 'b':
            // The remainder keeps the index inside the table even if the month lies outside 0 to
            // 11.
            out += kMonths[static_cast<std::size_t>(tm.tm_mon) % 12];
            break;
        case '%':
            out += '%';
            break;
        // An unknown field stays visible in the output instead of vanishing.
        default:
            out += '%';
            out += field;
            break;
        }
    }
    return out;
}

// Seconds since 1970 rather than a clock's time point: a reset moment may lie in any
// four-digit year, beyond what the clock's nanoseconds reach.
std::optional<std::tm> local_tm(std::int64_t unix_seconds) {
    const auto local = database::local_datetime_of(unix_seconds);
    if (!local) return std::nullopt;
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so March 2025 is stored as 125 and 2.
    // Fields not set here, such as seconds and weekday, stay zero; format_tray_moment and the
    // same-day test do not read them.
    tm.tm_year = local->year - 1900;
    tm.tm_mon = local->month - 1;
    tm.tm_mday = local->day;
    tm.tm_hour = local->hour;
    tm.tm_min = local->minute;
    return tm;
}

} // namespace

std::string_view tray_quota_status_text(const TrayTexts& texts, TrayQuotaStatus status) {
    switch (status) {
    case TrayQuotaStatus::QueryFailed:
        return texts.quotaUnavailable;
    case TrayQuotaStatus::SignInExpired:
        return texts.quotaSignInExpired;
    case TrayQuotaStatus::RefreshPending:
        return texts.quotaRefreshPending;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new status is added without a text.
    return texts.quotaUnavailable;
}

// The category alone is enough; otherwise the client's own rule decides, and a client with no tray
// target answers no.
bool is_official_tray_provider(AppType app, const Provider& provider) {
    if (provider.category && *provider.category == quvix::clients::kOfficialCategory) return true;
    const clients::TrayTarget* tray = clients::client_module(app).tray();
    return tray && tray->counts_as_official(provider);
}

std::optional<std::string> claude_official_account_of(AppType app, const Provider& provider) {
    const clients::TrayTarget* tray = clients::client_module(app).tray();
    // The empty optional covers both a client without a tray target and one that offers no
    // official account sign-in.
    const auto sign_in = tray ? tray->official_account_sign_in() : std::nullopt;
    if (!sign_in || !is_official_tray_provider(app, provider) || !provider.meta) return std::nullopt;
    auto id = quvix::clients::resolve_bound_account_id(*provider.meta, *sign_in);
    // An empty id is treated as no binding, so tray_quota_source_of moves on to the next kind
    // instead of looking up an empty key.
    if (!id || id->empty()) return std::nullopt;
    return id;
}

bool is_official_subscription_provider(AppType app, const Provider& provider) {
    // A card that signs in through its client's own login has that account's quota instead.
    const clients::TrayTarget* tray = clients::client_module(app).tray();
    if (tray && tray->sign_in_account(provider)) return false;
    // usage_script_enabled has to come first: it proves that meta and usage_script are set before
    // they are dereferenced.
    return usage_script_enabled(provider) && provider.meta->usage_script->templateType &&
           *provider.meta->usage_script->templateType == "official_subscription";
}

// The first match wins, in this order: the client's sign-in account, the bound official account,
// the tool's subscription, the usage script. The account kinds need no usage script at all, while
// the last two need an enabled one.
TrayQuotaSource tray_quota_source_of(AppType app, const Provider& provider) {
    using Kind = TrayQuotaSource::Kind;
    if (const clients::TrayTarget* tray = clients::client_module(app).tray()) {
        if (auto account = tray->sign_in_account(provider)) {
            // A script that exists but is switched off hides the quota altogether. Returning here,
            // rather than falling through, keeps a later kind from claiming the provider.
            if (usage_script_disabled(provider)) return {};
            return {Kind::CodexAccount, *account};
        }
    }
    if (auto account = claude_official_account_of(app, provider)) {
        if (usage_script_disabled(provider)) return {};
        return {Kind::ClaudeAccount, *account};
    }
    const bool subscription = is_official_subscription_provider(app, provider);
    // A provider of this type with the subscription template is kept away from the tool's quota
    // and is read as a usage script below.
    const bool xai =
        provider.meta && provider.meta->providerType && *provider.meta->providerType == quvix::clients::kXaiOauthType;
    if (subscription && !xai) return {Kind::ToolSubscription, {}};
    if (usage_script_enabled(provider)) {
        const bool official = provider.category && *provider.category == quvix::clients::kOfficialCategory;
        // An official provider with some other script template shows nothing. The subscription
        // test lets the provider type excluded above still reach the script source, even when its
        // category is official.
        if (official && !subscription) return {};
        return {Kind::UsageScript, {}};
    }
    return {};
}

// Aliases count too, so both monthly and 30_day are windows. tray_quota_of_usage uses this to
// separate windows from balances.
bool is_tray_quota_window(std::string_view name) {
    return std::any_of(kWindows.begin(), kWindows.end(), [&](const QuotaWindow& w) { return window_has(w, name); });
}

TrayQuotaLine tray_window_line(const TrayTexts& texts, std::string_view label, double utilization,
                               std::optional<std::string> resets_at) {
    // The remainder is rounded first and the used figure is derived from it, so the two always add
    // up to 100: a utilization of 62.5 leaves 37.5, rounded to 38, and shows as 62 used. Overuse
    // is held at zero, so 120 leaves 0.
    const double remaining = std::max(0.0, round_percent(100.0 - utilization));
    // Written from the double itself: a vendor's negative utilization can leave more than an
    // integer type holds, and converting that would be undefined.
    const std::string value = fmt::format("{:.0f}", texts.showUsed ? 100 - remaining : remaining);
    std::string text;
    // The exact comparison works because the value is already whole. A utilization of 99.6 leaves
    // 0.4, rounds to 0 and reads as used up.
    if (remaining == 0)
        text = fill_tray_label_template(texts.usedUpLine, label, {});
    else
        text = fill_tray_label_template(texts.showUsed ? texts.usedLine : texts.leftLine, label, {{"value", value}});
    // The label is kept beside the text because tray_quota_reset_line needs it to build its own
    // sentence.
    return {std::move(text), std::move(resets_at), remaining, std::string(label), std::nullopt};
}

// Windows drive the outer loop, so lines follow the order of kWindows and not that of the tiers,
// with at most one line per window. The fullest tier stands for its window: seven_day at 40 and
// seven_day_opus at 75 give a single weekly line with 25 left.
std::vector<TrayQuotaLine> tray_window_quota_lines(const TrayTexts& texts, const std::vector<TrayTier>& tiers) {
    std::vector<TrayQuotaLine> lines;
    for (const auto& window : kWindows) {
        const TrayTier* chosen = nullptr;
        for (const auto& tier : tiers) {
            // A NaN chosen first would never be replaced, since every comparison with it is false;
            // infinities have no meaningful percentage to print.
            if (!window_has(window, tier.name) || !std::isfinite(tier.utilization)) continue;
            // On equal utilization the later tier wins, which also settles whose reset time is
            // kept.
            if (!chosen || tier.utilization >= chosen->utilization) chosen = &tier;
        }
        if (!chosen) continue;
        std::string_view label = texts.*window.label;
        // Comparing the member pointer identifies the monthly window. The label follows the tier
        // that was chosen, not merely one that was present.
        if (window.label == &TrayTexts::labelMonthly && chosen->name == "30_day") label = texts.label30Day;
        lines.push_back(tray_window_line(texts, label, chosen->utilization, chosen->resetsAt));
    }
    return lines;
}

// An amount of 12.5 with a unit of USD in surrounding blanks becomes 12.50 USD; a blank unit adds
// no trailing space.
std::string format_tray_amount(double value, std::optional<std::string_view> unit) {
    if (std::round(value * 100.0) == 0) value = 0; // -0.001 reads 0.00, not -0.00
    std::string out = fmt::format("{:.2f}", value);
    if (unit) {
        auto trimmed = core::text::trim_white_space(*unit);
        if (!trimmed.empty()) {
            out += ' ';
            out += trimmed;
        }
    }
    return out;
}

// The first rule that applies decides: an expired plan, a request allowance, a remaining balance,
// then a used amount. An item with none of these gives no line.
std::optional<TrayQuotaLine> usage_data_tray_line(const TrayTexts& texts, const UsageData& item) {
    // Only an explicit false means expired; an absent flag counts as valid.
    if (item.isValid && !*item.isValid) return TrayQuotaLine{std::string(texts.planExpired), std::nullopt, -1, {}, {}};
    if (item.unit && *item.unit == "requests") {
        // A total of 300 with 75 remaining is 75 percent used, so 25 is left. Without a positive
        // total there is no percentage and the item is dropped, not shown as a balance.
        if (item.total && item.remaining && *item.total != -1 && *item.total > 0)
            return tray_window_line(texts, texts.labelPremium, (*item.total - *item.remaining) / *item.total * 100.0,
                                    std::nullopt);
        return std::nullopt;
    }
    std::optional<std::string_view> unit;
    if (item.unit) unit = *item.unit;
    if (item.remaining) {
        const std::string amount = format_tray_amount(*item.remaining, unit);
        TrayQuotaLine line{fill_tray_template(texts.balanceLine, {{"value", amount}}), std::nullopt, 0, {}, {}};
        // Only a positive balance is lifted to infinity; an empty or overdrawn one keeps 0 and
        // carries no amount.
        if (*item.remaining > 0) {
            line.remaining = kInfinite;
            line.amount = amount;
        }
        return line;
    }
    if (item.used) {
        const std::string amount = format_tray_amount(*item.used, unit);
        return TrayQuotaLine{
            fill_tray_template(texts.usedAmountLine, {{"value", amount}}), std::nullopt, kInfinite, {}, {}};
    }
    return std::nullopt;
}

std::optional<std::string> parse_usage_resets_at(const std::optional<std::string>& extra) {
    if (!extra) return std::nullopt;
    // A JSON document may end in blanks (a script's last line break); a bare date-time is
    // taken only as the whole text.
    const std::string_view text = *extra;
    if (!text.empty() && text.front() == '{') {
        // The last argument makes malformed JSON come back as a discarded value instead of an
        // exception.
        Json doc = Json::parse(text, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
        auto it = doc.find("resetsAt");
        if (it == doc.end() || !it->is_string()) return std::nullopt;
        // The string is not checked as a date here; tray_quota_reset_line parses it later and
        // gives no line if that fails.
        return it->get<std::string>();
    }
    if (core::text::parse_rfc3339_moment(text, true)) return std::string(text);
    return std::nullopt;
}

TrayQuota format_tray_usage_line(const TrayTexts& texts, const quvix::SubscriptionQuota& quota,
                                 std::string_view credential_status) {
    // The credential status matters only after a failure. A successful answer in which no tier
    // matches a window becomes None through of_lines.
    if (quota.success) {
        std::vector<TrayTier> tiers;
        for (const auto& t : quota.tiers) tiers.push_back({t.name, t.utilization, t.resetsAt});
        return TrayQuota::of_lines(tray_window_quota_lines(texts, tiers));
    }
    if (credential_status == "valid") return TrayQuota::unavailable(TrayQuotaStatus::QueryFailed);
    if (credential_status == "expired") return TrayQuota::unavailable(TrayQuotaStatus::SignInExpired);
    if (credential_status == "refresh_pending") return TrayQuota::unavailable(TrayQuotaStatus::RefreshPending);
    // Any other status, such as not_found, shows nothing at all instead of an error text.
    return TrayQuota::none();
}

TrayQuota tray_quota_of_usage(const TrayTexts& texts, const UsageQueryResult& result) {
    if (!result.success) return TrayQuota::unavailable(TrayQuotaStatus::QueryFailed);
    if (!result.data || result.data->empty()) return TrayQuota::none();
    std::vector<TrayTier> tiers;
    // These pointers refer into result.data, which stays unchanged for the whole call.
    std::vector<const UsageData*> others;
    for (const auto& item : *result.data) {
        const bool window_name = item.planName && is_tray_quota_window(*item.planName);
        // Known windows are gathered so that tiers of one window can compete; the rest keep their
        // order and follow after the window lines. A five_hour item with 30 used of 120 enters as
        // a tier at 25 percent.
        if (!window_name) {
            others.push_back(&item);
            continue;
        }
        // A window item without a usable size shows nothing.
        if (item.used && item.total && *item.total > 0)
            tiers.push_back({*item.planName, *item.used / *item.total * 100.0, parse_usage_resets_at(item.extra)});
    }
    auto lines = tray_window_quota_lines(texts, tiers);
    for (const auto* item : others)
        if (auto line = usage_data_tray_line(texts, *item)) lines.push_back(std::move(*line));
    return TrayQuota::of_lines(std::move(lines));
}

std::optional<quvix::UsageQueryResult> UsageCacheTrayView::provider_usage(AppType app,
                                                                          std::string_view provider_id) const {
    // A view without a cache behaves like an empty cache, here and in the other lookups.
    if (!m_cache) return std::nullopt;
    return m_cache->provider_usage(app, provider_id);
}

namespace {

// Handed to the cache's read functions to build the tray's copy. The credential status becomes the
// text that format_tray_usage_line compares, and the reset credits shrink to a count of their
// expiry entries. That count stays empty when the answer had no credits, which differs from zero.
CachedSubscriptionQuota cached_quota(const quvix::SubscriptionQuota& quota) {
    CachedSubscriptionQuota out;
    out.quota = quota;
    out.credential_status = quvix::credential_status_text(quota.credentialStatus);
    if (quota.resetCredits) out.reset_credits = quota.resetCredits->expiresAt.size();
    return out;
}

} // namespace

std::optional<CachedSubscriptionQuota> UsageCacheTrayView::subscription_quota(AppType app) const {
    if (!m_cache) return std::nullopt;
    return m_cache->read_subscription_quota(app, cached_quota);
}

std::optional<CachedSubscriptionQuota> UsageCacheTrayView::codex_account_quota(std::string_view account_id) const {
    if (!m_cache) return std::nullopt;
    return m_cache->read_codex_account_quota(account_id, cached_quota);
}

std::optional<CachedSubscriptionQuota> UsageCacheTrayView::claude_account_quota(std::string_view account_id) const {
    if (!m_cache) return std::nullopt;
    return m_cache->read_claude_account_quota(account_id, cached_quota);
}

void UsageCacheTrayView::remove_subscription_quota(AppType app) {
    // With no cache there is nothing to drop, so removal does nothing.
    if (m_cache) m_cache->remove_subscription_quota(app);
}

void UsageCacheTrayView::remove_provider_usage(AppType app, std::string_view provider_id) {
    if (m_cache) m_cache->remove_provider_usage(app, provider_id);
}

// The registered case uses the aliasing constructor with an empty owner: the pointer is usable but
// has no control block, so letting go of the last copy deletes nothing. The fallback view is owned
// by the returned pointer and shares the state's usage cache.
std::shared_ptr<TrayQuotaCache> tray_quota_cache(app::Application& app, const app::AppState& state) {
    // A registered cache lives as long as the application: the pointer does not own it.
    if (auto* registered = app.try_state<TrayQuotaCache>())
        return std::shared_ptr<TrayQuotaCache>(std::shared_ptr<void>{}, registered);
    return std::make_shared<UsageCacheTrayView>(state.usage_cache);
}

TrayQuota cached_tray_quota_lines(const TrayQuotaCache& cache, AppType app, std::string_view provider_id,
                                  const TrayQuotaSource& source, const TrayTexts& texts) {
    // Filled by the three kinds that read a subscription quota and share the formatting at the
    // end. A script answer has another type and returns from its own case.
    std::optional<CachedSubscriptionQuota> quota;
    switch (source.kind) {
    case TrayQuotaSource::Kind::None:
        return TrayQuota::none();
    case TrayQuotaSource::Kind::UsageScript: {
        auto cached = cache.provider_usage(app, provider_id);
        if (!cached) return TrayQuota::none();
        return tray_quota_of_usage(texts, *cached);
    }
    case TrayQuotaSource::Kind::CodexAccount:
        quota = cache.codex_account_quota(source.account_id);
        break;
    case TrayQuotaSource::Kind::ClaudeAccount:
        quota = cache.claude_account_quota(source.account_id);
        break;
    case TrayQuotaSource::Kind::ToolSubscription:
        quota = cache.subscription_quota(app);
        break;
    }
    // Nothing cached yet is None, not Unavailable, so no failure is reported before a query has
    // been answered.
    if (!quota) return TrayQuota::none();
    return format_tray_usage_line(texts, quota->quota, quota->credential_status);
}

std::optional<std::size_t> cached_tray_reset_credits(const TrayQuotaCache& cache, AppType app,
                                                     const TrayQuotaSource& source) {
    std::optional<CachedSubscriptionQuota> quota;
    if (source.kind == TrayQuotaSource::Kind::CodexAccount)
        quota = cache.codex_account_quota(source.account_id);
    else if (source.kind == TrayQuotaSource::Kind::ToolSubscription)
        quota = cache.subscription_quota(app);
    // Claude accounts, scripts and None arrive here without a lookup.
    if (!quota) return std::nullopt;
    return quota->reset_credits;
}

std::optional<std::string> tray_quota_reset_line(const TrayTexts& texts, const TrayQuota& quota,
                                                 std::chrono::system_clock::time_point now) {
    if (quota.kind == TrayQuota::Kind::Unavailable) return std::string(tray_quota_status_text(texts, quota.status));
    if (quota.kind != TrayQuota::Kind::Lines) return std::nullopt;
    // The strict comparison keeps the first of equal lines: 15, 8 and 40 left select the 8. Lines
    // without a label compete as well, and if one is lowest there is no reset text.
    const TrayQuotaLine* lowest = nullptr;
    for (const auto& line : quota.lines)
        if (line.remaining < 20 && (!lowest || line.remaining < lowest->remaining)) lowest = &line;
    if (!lowest || !lowest->label || !lowest->resetsAt) return std::nullopt;
    // Any RFC 3339 date-time counts, a leap second and a year past the clock's range included.
    const auto moment = core::text::parse_rfc3339_moment(*lowest->resetsAt, true);
    if (!moment) return std::nullopt;
    using namespace std::chrono;
    // Splitting now into whole seconds and a fraction allows a comparison without converting the
    // reset moment to the clock's narrower range. Rounding down keeps the fraction from being
    // negative, even before 1970.
    const auto now_seconds = floor<seconds>(now);
    const auto now_nanos = duration_cast<nanoseconds>(now - now_seconds).count();
    // A reset at exactly the current instant already counts as past.
    if (moment->seconds < now_seconds ||
        (moment->seconds == now_seconds && static_cast<std::int64_t>(moment->nanos) <= now_nanos))
        return std::nullopt;
    const auto at = local_tm(moment->seconds.time_since_epoch().count());
    const auto today = local_tm(now_seconds.time_since_epoch().count());
    if (!at || !today) return std::nullopt;
    // Same day means the same local calendar date, not within 24 hours: at 23:50, a reset at 00:10
    // is written with the date pattern.
    const bool same_day = at->tm_year == today->tm_year && at->tm_mon == today->tm_mon && at->tm_mday == today->tm_mday;
    const std::string when = format_tray_moment(same_day ? std::string_view("%H:%M") : texts.dateFormat, *at);
    return fill_tray_label_template(same_day ? texts.resetsAtTime : texts.resetsOnDate, *lowest->label,
                                    {{"when", when}});
}

} // namespace quvix::services::tray
